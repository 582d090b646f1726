// estoque: to be written.
