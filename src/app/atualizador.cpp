// atualizador: to be written.
