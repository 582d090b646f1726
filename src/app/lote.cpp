// lote: to be written.
