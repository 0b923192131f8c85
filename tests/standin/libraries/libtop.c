// An NDK-style JNI library that needs libdepa.so, libdepb.so and
// libtrace.so: its native methods compute through its dependencies, through
// function pointers and tables that relocation fills, and through weak
// references.
void note(char c);
extern char trace[];
extern int depaValue, depbValue;
int depaAdd(int a, int b);
int depbTwice(int x);
int depbCallsWeak(void);
extern int absentVariable __attribute__((weak));
int absentFunction(void) __attribute__((weak));

// R_ARM_ABS32 against a dependency's function, R_ARM_RELATIVE into itself.
int (*addPointer)(int, int) = depaAdd;
static const int table[4] = {10, 20, 30, 40};
const int* tableEntry = &table[2];
int* depbValuePointer = &depbValue;

int depbWeak(void) { return 2; }

int Java_Top_compute(void* env, void* cls, int x) { return depaAdd(x, 1) * depbTwice(x) + depaValue; }
int Java_Top_viaPointers(void* env, void* cls, int a, int b) { return addPointer(a, b) + *tableEntry + *depbValuePointer; }
int Java_Top_weakReferences(void* env, void* cls) {
  return (&absentVariable == 0) + 2 * (absentFunction == 0) + 4 * (depbCallsWeak() == 1) + 8 * (depbWeak() == 2);
}
const char* Java_Top_trace(void* env, void* cls) { return trace; }

__attribute__((constructor(101))) static void topFirst(void) { note('1'); }
__attribute__((constructor(102))) static void topSecond(void) { note('2'); }
