// unidades: to be written.
