// label: to be written.
