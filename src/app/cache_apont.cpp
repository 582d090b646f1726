// cache_apont: to be written.
