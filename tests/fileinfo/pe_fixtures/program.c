/* The smallest program a real linker makes into a PE32 image for the reader tests. */
int main(void) { return 0; }
