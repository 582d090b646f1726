// texto: to be written.
