// windows/portas: to be written.
