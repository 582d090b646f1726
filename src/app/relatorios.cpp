// relatorios: to be written.
