// linux/impressao: to be written.
