// windows/preflight: to be written.
