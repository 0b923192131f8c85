// An NDK-style JNI library: it needs the device's libc.so, libm.so,
// libdl.so and liblog.so (their ARM stub libraries, bound to the device's
// x86 builds), imports functions and data from them, and has constructors
// and native methods that compute in ARM code alone.
#include <stddef.h>

void* malloc(size_t);
void free(void*);
size_t strlen(const char*);
double sin(double);
void* dlopen(const char*, int);
int __android_log_print(int, const char*, const char*, ...);
int setjmp(void*);
extern int __stack_chk_guard;
extern char** environ;

static char trace[8];
static int traceLength;

__attribute__((constructor)) static void ndkFirst(void) { trace[traceLength++] = 'n'; }
__attribute__((constructor)) static void ndkSecond(void) { trace[traceLength++] = 'k'; }

// The addresses that relocation put in for the imports: the ARM stubs'
// functions and the host or stub data. setjmp is internal in the stub (it
// cannot run as a host call): an application library gets the
// unsupported-symbol trap for it.
void* const internalImport = (void*)setjmp;
void* Java_Ndk_internalImport(void* env, void* cls) { return internalImport; }
void* const importedFunctions[] = {(void*)malloc, (void*)free, (void*)strlen, (void*)sin, (void*)dlopen,
                                   (void*)__android_log_print};
void* Java_Ndk_imports(void* env, void* cls) { return (void*)importedFunctions; }
int* Java_Ndk_guard(void* env, void* cls) { return &__stack_chk_guard; }
const char* Java_Ndk_trace(void* env, void* cls) { return trace; }
// The process's environment, as the device's C library holds it.
char** Java_Ndk_environment(void* env, void* cls) { return environ; }

// Calls into the device's x86 libraries through the stubs' trap words.
int Java_Ndk_callsHost(void* env, void* cls, int n) {
  char* buffer = (char*)malloc(32);
  for (int i = 0; i < n && i < 31; i++) buffer[i] = (char)('a' + i);
  buffer[n < 31 ? n : 31] = 0;
  int length = (int)strlen(buffer);
  free(buffer);
  return length * 1000 + (int)(sin(0.5) * 1000);
}

int Java_Ndk_sumOfSquares(void* env, void* cls, int n) {
  int sum = 0;
  for (int i = 1; i <= n; i++) sum += i * i;
  return sum;
}
