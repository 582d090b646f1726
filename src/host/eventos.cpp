// Event stream: to be written.
