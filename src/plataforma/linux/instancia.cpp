// linux/instancia: to be written.
