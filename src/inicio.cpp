// Start-up steps: to be written.
