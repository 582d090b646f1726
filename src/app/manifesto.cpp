// manifesto: to be written.
