// grafico/qr: to be written.
