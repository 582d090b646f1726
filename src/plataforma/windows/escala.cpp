// windows/escala: to be written.
