// raster: to be written.
