// linux/dialogo_stderr: to be written.
