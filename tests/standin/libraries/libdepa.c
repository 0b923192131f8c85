// A dependency of libtop.so: a function, a variable and a constructor.
void note(char c);

int depaValue = 5;
// Copied whole into libreloc.so by its R_ARM_COPY entry.
int depaTable[2] = {0x11111111, 0x22222222};

int depaAdd(int a, int b) { return a + b + depaValue; }

__attribute__((constructor)) static void depaInit(void) { note('A'); }
