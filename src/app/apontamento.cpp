// apontamento: to be written.
