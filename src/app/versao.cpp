// versao: to be written.
