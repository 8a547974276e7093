// Process entry: the start-up sequence in its fixed order, then serving until killed.
int main() { return 0; }
