// linux/janela_nula: to be written.
