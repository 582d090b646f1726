// grafico/imagem_io: to be written.
