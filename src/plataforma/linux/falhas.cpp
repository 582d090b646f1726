// linux/falhas: to be written.
