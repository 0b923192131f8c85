// The second dependency of libtop.so; its constructor runs after
// libdepa.so's (DT_NEEDED order).
void note(char c);

int depbValue = 7;

int depbTwice(int x) { return 2 * x; }

// A weak definition that libtop.so's own strong one does not override
// (each library resolves its own first).
__attribute__((weak)) int depbWeak(void) { return 1; }
int depbCallsWeak(void) { return depbWeak(); }

__attribute__((constructor)) static void depbInit(void) { note('B'); }
