// Manifest tool: to be written.
int main() { return 0; }
