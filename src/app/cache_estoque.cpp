// cache_estoque: to be written.
