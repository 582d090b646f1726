// linux/janela_webkit: to be written.
