// ipp: to be written.
