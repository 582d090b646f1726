// linux/protecao: to be written.
