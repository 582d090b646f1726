// linux/dialogo_gtk: to be written.
