// services: to be written.
