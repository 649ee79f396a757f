// The floor: a program that starts and ends, against which start-up costs are read.
int main() { return 0; }
