// linux/processo: to be written.
