// ERP simulator: to be written.
int main() { return 0; }
