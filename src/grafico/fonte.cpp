// grafico/fonte: to be written.
