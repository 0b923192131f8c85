// Native methods that create threads from ARM code and ask about stacks,
// the auxiliary vector and files, through the ARM stub of libc.so: the
// start routines are ARM (or Thumb) code that the new host threads run,
// their results come back through pthread_join, and a shared counter is
// kept under a bionic mutex of the device's C library.
#include <stddef.h>

typedef long pthread_t;
typedef struct {
  unsigned flags;
  void* stack_base;
  unsigned stack_size;
  unsigned guard_size;
  int sched_policy;
  int sched_priority;
} pthread_attr_t;
typedef struct {
  int value;
} pthread_mutex_t;
typedef struct FILE FILE;

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg);
int pthread_join(pthread_t thread, void** result);
int pthread_attr_init(pthread_attr_t* attr);
int pthread_attr_setstacksize(pthread_attr_t* attr, unsigned size);
int pthread_attr_setschedpolicy(pthread_attr_t* attr, int policy);
int pthread_attr_getstack(const pthread_attr_t* attr, void** base, unsigned* size);
int pthread_mutex_lock(pthread_mutex_t* m);
int pthread_mutex_unlock(pthread_mutex_t* m);
unsigned long getauxval(unsigned long type);
FILE* fopen(const char* path, const char* mode);
int fclose(FILE* f);
int fputs(const char* s, FILE* f);
char* fgets(char* s, int n, FILE* f);
unsigned fread(void* p, unsigned size, unsigned n, FILE* f);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, unsigned n);
char* strcpy(char* out, const char* in);

enum { kMaxThreads = 8, kCounterSteps = 5000, kExplicitSchedFlag = 0x8 };

static pthread_mutex_t counterLock;  // bionic's static initializer: 0
static int counter;

// Thread i: the sum of 1 to 100 * (i + 1), and its share of the counter.
static void* sumWorker(void* arg) {
  int i = (int)(long)arg, sum = 0;
  for (int k = 1; k <= 100 * (i + 1); k++) sum += k;
  for (int k = 0; k < kCounterSteps; k++) {
    pthread_mutex_lock(&counterLock);
    counter++;
    pthread_mutex_unlock(&counterLock);
  }
  return (void*)(long)sum;
}

// {the results of n threads, the counter, the failed creations, the
// failed joins}.
int Java_Threads_results(void* env, void* cls, int n) {
  static int out[kMaxThreads + 3];
  pthread_t t[kMaxThreads];
  int created[kMaxThreads];
  int createFailed = 0, joinFailed = 0;
  counter = 0;
  for (int i = 0; i < n; i++) {
    created[i] = pthread_create(&t[i], NULL, sumWorker, (void*)(long)i) == 0;
    createFailed += !created[i];
  }
  for (int i = 0; i < n; i++) {
    void* r = (void*)-1;
    out[i] = -1;
    if (!created[i]) continue;
    if (pthread_join(t[i], &r) != 0) joinFailed++;
    else out[i] = (int)(long)r;
  }
  out[n] = counter;
  out[n + 1] = createFailed;
  out[n + 2] = joinFailed;
  return (int)(long)out;
}

// The stack the thread runs on: its size when a local lies inside, else -1.
static int stackSizeHere(void) {
  pthread_attr_t attr;
  void* base = 0;
  unsigned size = 0;
  int local = 0;
  if (pthread_attr_getstack(&attr, &base, &size) != 0) return -2;
  char* at = (char*)&local;
  return at >= (char*)base && at < (char*)base + size ? (int)size : -1;
}
static void* stackWorker(void* arg) { return (void*)(long)stackSizeHere(); }

// The stack of the calling thread, then of a new one with the attribute
// record of stackSize (0: none).
int Java_Threads_stackHere(void* env, void* cls) { return stackSizeHere(); }
int Java_Threads_stackOfNew(void* env, void* cls, int stackSize) {
  pthread_attr_t attr;
  pthread_t t;
  void* r = (void*)-3;
  if (stackSize) {
    pthread_attr_init(&attr);
    if (pthread_attr_setstacksize(&attr, (unsigned)stackSize) != 0) return -4;
  }
  int e = pthread_create(&t, stackSize ? &attr : NULL, stackWorker, NULL);
  if (e) return -1000 - e;
  if (pthread_join(t, &r) != 0) return -5;
  return (int)(long)r;
}
// The stack query with a null size pointer, and a null base pointer.
int Java_Threads_stackNullOut(void* env, void* cls, int which) {
  pthread_attr_t attr;
  void* base = (void*)0x1234;
  unsigned size = 0x5678;
  int r = which ? pthread_attr_getstack(&attr, NULL, &size) : pthread_attr_getstack(&attr, &base, NULL);
  return r == -1 && base == (void*)0x1234 && size == 0x5678 ? -1 : r == -1 ? -2 : r;
}

// A creation that the thread library refuses (an unknown scheduling
// policy): its error, then whether a creation after it still works.
int Java_Threads_refused(void* env, void* cls, int policy) {
  pthread_attr_t attr;
  pthread_t t;
  pthread_attr_init(&attr);
  attr.flags |= kExplicitSchedFlag;  // the explicit-scheduling bit of the record
  pthread_attr_setschedpolicy(&attr, policy);
  return pthread_create(&t, &attr, sumWorker, NULL);
}
int Java_Threads_nullHandle(void* env, void* cls) { return pthread_create(NULL, NULL, sumWorker, NULL); }

int Java_Threads_auxValue(void* env, void* cls, int type) { return (int)getauxval((unsigned long)type); }

// Writes two lines to the file and reads them back: 0 when all went well,
// else the step that failed.
int Java_Threads_fileRoundTrip(void* env, void* cls, const char* path) {
  char line[64];
  FILE* f = fopen(path, "w");
  if (!f) return 1;
  if (fputs("first line\n", f) < 0 || fputs("second line\n", f) < 0) return 2;
  if (fclose(f) != 0) return 3;
  f = fopen(path, "r");
  if (!f) return 4;
  if (!fgets(line, sizeof line, f) || strcmp(line, "first line\n") != 0) return 5;
  if (!fgets(line, sizeof line, f) || strcmp(line, "second line\n") != 0) return 6;
  if (fgets(line, sizeof line, f)) return 7;
  if (fclose(f) != 0) return 8;
  return 0;
}

// The "Features" line of what fopen gives for the path, without its end of
// line; "(none)" when it opens but has no such line, "(no file)" else.
int Java_Threads_featuresOf(void* env, void* cls, const char* path) {
  static char found[256];
  char line[256];
  FILE* f = fopen(path, "r");
  if (!f) return (int)(long)strcpy(found, "(no file)");
  strcpy(found, "(none)");
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "Features", 8) != 0) continue;
    char* p = line;
    while (*p && *p != '\n') p++;
    *p = 0;
    strcpy(found, line);
    break;
  }
  fclose(f);
  return (int)(long)found;
}

// The AT_HWCAP entry of what fopen gives for the process's auxv: its value,
// -1 when there is none, -2 when it cannot be opened.
int Java_Threads_auxvFileHwcap(void* env, void* cls) {
  unsigned entry[2];
  FILE* f = fopen("/proc/self/auxv", "rb");
  if (!f) return -2;
  int value = -1;
  while (fread(entry, sizeof entry, 1, f) == 1 && entry[0] != 0)
    if (entry[0] == 16) {
      value = (int)entry[1];
      break;
    }
  fclose(f);
  return value;
}

// fclose of no stream, and fopen of no path.
int Java_Threads_fcloseNull(void* env, void* cls) { return fclose(NULL); }
int Java_Threads_fopenNull(void* env, void* cls) { return (int)(long)fopen(NULL, "r"); }
