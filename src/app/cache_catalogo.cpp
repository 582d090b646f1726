// cache_catalogo: to be written.
