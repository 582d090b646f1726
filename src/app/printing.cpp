// printing: to be written.
