// Constructors and finalizers that note their order in libtrace.so's
// trace: the finalizers run in reverse order after the last dlclose.
void note(char c);

__attribute__((constructor(101))) static void finiFirst(void) { note('C'); }
__attribute__((constructor(102))) static void finiSecond(void) { note('D'); }
__attribute__((destructor(101))) static void finiLast(void) { note('y'); }
__attribute__((destructor(102))) static void finiEarlier(void) { note('x'); }

int finiTriple(int x) { return 3 * x; }
__attribute__((weak)) int finiWeak(int x) { return x; }
