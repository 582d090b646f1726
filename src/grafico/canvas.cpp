// grafico/canvas: to be written.
