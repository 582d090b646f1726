// ed25519: to be written.
