// A dependency of libtop.so: a function, a variable and a constructor.
void note(char c);

int depaValue = 5;

int depaAdd(int a, int b) { return a + b + depaValue; }

__attribute__((constructor)) static void depaInit(void) { note('A'); }
