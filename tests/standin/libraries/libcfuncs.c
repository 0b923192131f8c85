// Native methods that each run one use of the C and math library and
// write what came out as a short line of text into a buffer they return.
// The same source is built for ARM, against the ARM stubs of libc.so and
// libm.so (so every call goes to the device's x86 libraries), and for
// i686 against glibc, as the reference that the stand-in compares with.
//
//   const char* Java_CFuncs_<name>(JNIEnv*, jclass, int arg)
//
// arg is a directory path for "files" and unused elsewhere. Inputs of the
// math cases are volatile so that neither compiler folds the calls.
#include <stdarg.h>
#include <stddef.h>

#ifdef __arm__
// bionic's interface, declared here: the ARM build has no C library
// headers of its own.
typedef struct FILE FILE;
typedef long pthread_t;
typedef struct {
  int value;
} pthread_mutex_t;
#define PTHREAD_MUTEX_INITIALIZER {0}
struct timespec {
  long tv_sec;
  long tv_nsec;
};
enum { CLOCK_MONOTONIC = 1, O_RDONLY = 0, ENOENT = 2, ERANGE = 34 };
int* __errno(void);
#define errno (*__errno())
void* malloc(size_t n);
void* realloc(void* p, size_t n);
void free(void* p);
int snprintf(char* out, size_t n, const char* format, ...);
int vsnprintf(char* out, size_t n, const char* format, va_list ap);
double strtod(const char* s, char** end);
long strtol(const char* s, char** end, int base);
unsigned long strtoul(const char* s, char** end, int base);
void* memcpy(void* out, const void* in, size_t n);
void* memmove(void* out, const void* in, size_t n);
void* memset(void* out, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);
char* strncpy(char* out, const char* in, size_t n);
char* strchr(const char* s, int c);
char* strrchr(const char* s, int c);
char* strstr(const char* s, const char* part);
char* strtok_r(char* s, const char* separators, char** state);
void qsort(void* base, size_t count, size_t size, int (*compare)(const void*, const void*));
void* bsearch(const void* key, const void* base, size_t count, size_t size,
              int (*compare)(const void*, const void*));
FILE* fopen(const char* path, const char* mode);
int fprintf(FILE* f, const char* format, ...);
char* fgets(char* s, int n, FILE* f);
int fclose(FILE* f);
int open(const char* path, int flags, ...);
int clock_gettime(int clock, struct timespec* t);
int pthread_create(pthread_t* thread, const void* attr, void* (*start)(void*), void* arg);
int pthread_join(pthread_t thread, void** result);
int pthread_mutex_lock(pthread_mutex_t* m);
int pthread_mutex_unlock(pthread_mutex_t* m);
double sin(double x);
double cos(double x);
double pow(double x, double y);
float sqrtf(float x);
double fmod(double x, double y);
double floor(double x);
double exp(double x);
double log(double x);
double atan2(double y, double x);
#else
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#endif

#define METHOD(name) const char* Java_CFuncs_##name(void* env, void* cls, int arg)

static char out[256];

// The values of a math case, each printed after an int word of its own
// (the separator), so that no double waits for an even word: the cases
// above cover the layouts with a padding word.
static void putDoubles(const char* format, int n, const double* v) {
  char* p = out;
  for (int i = 0; i < n; i++) p += snprintf(p, out + sizeof out - p, format, i ? ' ' : '=', v[i]);
}

// Buffers of 16 to 65536 bytes: each step keeps what the last one held
// and fills the new part; the check reads every byte back.
METHOD(growingBuffers) {
  int steps = 0, kept = 1;
  size_t size = 16;
  unsigned char* p = malloc(size);
  for (size_t i = 0; i < size; i++) p[i] = (unsigned char)(i * 7 + 1);
  while (size < 65536) {
    unsigned char* q = realloc(p, size * 2);
    if (!q) break;
    p = q;
    for (size_t i = 0; i < size; i++) kept = kept && p[i] == (unsigned char)(i * 7 + 1);
    for (size_t i = size; i < size * 2; i++) p[i] = (unsigned char)(i * 7 + 1);
    size *= 2;
    steps++;
  }
  unsigned sum = 0;
  for (size_t i = 0; i < size; i++) sum += p[i];
  free(p);
  // Many small blocks at once, each with its own contents.
  unsigned char* blocks[64];
  for (int i = 0; i < 64; i++) {
    blocks[i] = malloc(24 + i);
    memset(blocks[i], i, 24 + i);
  }
  int distinct = 1;
  for (int i = 0; i < 64; i++) {
    for (int k = 0; k < 24 + i; k++) distinct = distinct && blocks[i][k] == i;
    free(blocks[i]);
  }
  snprintf(out, sizeof out, "%d steps to %u bytes, kept %d, sum %u, 64 blocks %d", steps, (unsigned)size, kept, sum,
           distinct);
  return out;
}

METHOD(printIntegers) {
  snprintf(out, sizeof out, "%d %u %x %lld %llu %d", -42, 4000000000u, 0xbeefu, -1234567890123ll,
           18446744073709551615ull, 7);
  return out;
}

// A 64-bit argument after one int word (aligned to an even word on ARM)
// and after two.
METHOD(printLongAlignment) {
  snprintf(out, sizeof out, "%d %lld|%d %d %lld|%lld %d", 1, 0x100000002ll, 3, 4, -5ll, 0x7fffffffffffffffll, 6);
  return out;
}

// A 64-bit variable argument after an odd number of words has a padding
// word before it in the ARM convention, not in the x86 one: this one and
// printStrings, printDoubles and printDoublesAfterInts show that the call
// lays the arguments out by the format.
//
// A 64-bit argument right after the format (r3 left unused, the value on
// the stack).
METHOD(printLongAfterPadding) {
  snprintf(out, sizeof out, "%lld %d", -0x123456789ll, 8);
  return out;
}

METHOD(printStrings) {
  snprintf(out, sizeof out, "[%s] [%c] [%5.2f] [%-4s] [%3c]", "abc", 'Z', 3.14159, "x", 'q');
  return out;
}

// The same conversions, each double at an even word of the variable
// arguments (r3 and the stack), so that none has a padding word before it.
METHOD(printStringsAligned) {
  snprintf(out, sizeof out, "[%s] [%5.2f] [%c] [%-4s] [%.3f] [%3c]", "abc", 3.14159, 'Z', "x", -0.0005, 'q');
  return out;
}

METHOD(printDoublesAligned) {
  volatile double a = 12345.678, b = 0.0001234, c = -0.0, d = 1e300;
  snprintf(out, sizeof out, "%d %e %d %d %g %e %g", 1, a, 2, 3, b, c, d);
  return out;
}

METHOD(printDoubles) {
  volatile double a = 12345.678, b = 0.0001234, c = -0.0, d = 1e300;
  snprintf(out, sizeof out, "%e %g %e %g %g", a, b, c, d, a);
  return out;
}

// Doubles after an odd number of int words and mixed with them.
METHOD(printDoublesAfterInts) {
  volatile double a = 2.5, b = -1.0 / 3.0;
  snprintf(out, sizeof out, "%d %e|%d %d %d %g|%d %5.2f %d %e|%g %d %g", 1, a, 2, 3, 4, b, 5, a, 6, b, a, 7, b);
  return out;
}

// The length that would have been written, and a truncated copy.
// More variable arguments than any fixed signature carries: r3 and
// thirteen stack words.
METHOD(printManyInts) {
  snprintf(out, sizeof out, "%d %d %d %d %d %d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
  return out;
}

// Through a va_list: the ARM function's own variable arguments, a double
// after an odd number of words among them.
static void formatList(char* buffer, size_t n, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vsnprintf(buffer, n, format, ap);
  va_end(ap);
}

METHOD(printThroughList) {
  volatile double a = 2.5;
  formatList(out, sizeof out, "%d %e %lld %s %g %c", 1, a, -0x123456789ll, "list", -1.0 / 3.0, 'v');
  return out;
}

METHOD(printTruncated) {
  char small[5];
  int n = snprintf(small, sizeof small, "%s-%d", "abcdefgh", 12);
  snprintf(out, sizeof out, "%d \"%s\"", n, small);
  return out;
}

METHOD(strtodCases) {
  static const char* const inputs[] = {"3.25xyz", "-1.5e-3", "1e400", "-1e400", "1e-400", "abc", "  0x10"};
  char* p = out;
  for (int i = 0; i < 7; i++) {
    char* end;
    errno = 0;
    double v = strtod(inputs[i], &end);
    int e = errno;
    p += snprintf(p, out + sizeof out - p, "%s%g end %d errno %d", i ? "; " : "", v, (int)(end - inputs[i]), e);
  }
  return out;
}

METHOD(strtolCases) {
  static const char* const inputs[] = {"-123abc", "0x1f", "077", "99999999999", "-99999999999", "  42", "zz"};
  static const int bases[] = {10, 0, 0, 10, 10, 10, 10};
  char* p = out;
  for (int i = 0; i < 7; i++) {
    char* end;
    errno = 0;
    long v = strtol(inputs[i], &end, bases[i]);
    int e = errno;
    p += snprintf(p, out + sizeof out - p, "%s%ld end %d errno %d", i ? "; " : "", v, (int)(end - inputs[i]), e);
  }
  return out;
}

METHOD(strtoulCases) {
  static const char* const inputs[] = {"4294967295", "4294967296", "-1", "ff", "12 3"};
  static const int bases[] = {10, 10, 10, 16, 10};
  char* p = out;
  for (int i = 0; i < 5; i++) {
    char* end;
    errno = 0;
    unsigned long v = strtoul(inputs[i], &end, bases[i]);
    int e = errno;
    p += snprintf(p, out + sizeof out - p, "%s%lu end %d errno %d", i ? "; " : "", v, (int)(end - inputs[i]), e);
  }
  return out;
}

static int sign(int v) { return (v > 0) - (v < 0); }

METHOD(memoryFunctions) {
  char a[32], b[32];
  memset(a, 0, sizeof a);
  memcpy(a, "0123456789", 10);
  memcpy(b, a, sizeof a);
  memmove(a + 2, a, 8);  // overlapping, forwards
  char forward[11];
  memcpy(forward, a, 10);
  forward[10] = 0;
  memmove(b, b + 3, 7);  // overlapping, backwards
  b[7] = 0;
  char filled[8];
  memset(filled, 'k', 7);
  filled[7] = 0;
  snprintf(out, sizeof out, "%s %s %s cmp %d %d %d", forward, b, filled, sign(memcmp("abc", "abd", 3)),
           sign(memcmp("abd", "abc", 3)), memcmp("\x80", "\x01", 1) > 0);
  return out;
}

METHOD(stringFunctions) {
  const char* s = "hello, world, hello";
  char padded[8];
  memset(padded, 'x', sizeof padded);
  strncpy(padded, "abc", sizeof padded);
  int zeros = 0;
  for (int i = 3; i < 8; i++) zeros += padded[i] == 0;
  char cut[4];
  strncpy(cut, "abcdef", 4);
  const char* missing = strstr(s, "xyz");
  snprintf(out, sizeof out, "cmp %d %d %d, strncpy %s+%d zeros, cut %.4s, strchr %d, strrchr %d, strstr %d %s, "
                            "strchr nul %d, strlen %u",
           sign(strcmp("apple", "apricot")), sign(strcmp("b", "a")), strcmp("same", "same"), padded, zeros, cut,
           (int)(strchr(s, 'o') - s), (int)(strrchr(s, 'o') - s), (int)(strstr(s, "world") - s),
           missing ? "found" : "null", (int)(strchr(s, 0) - s), (unsigned)strlen(s));
  return out;
}

METHOD(tokens) {
  char text[] = "a,b;;c,,d;";
  char* state;
  char* p = out;
  int n = 0;
  for (char* t = strtok_r(text, ",;", &state); t; t = strtok_r(0, ",;", &state), n++)
    p += snprintf(p, out + sizeof out - p, "%s ", t);
  snprintf(p, out + sizeof out - p, "(%d)", n);
  return out;
}

static int compareInts(const void* a, const void* b) {
  int x = *(const int*)a, y = *(const int*)b;
  return (x > y) - (x < y);
}

static int compareNames(const void* a, const void* b) { return strcmp(*(const char* const*)a, *(const char* const*)b); }

METHOD(sortAndSearch) {
  int v[] = {42, -7, 19, 0, 1000000, -7, 3, 88, -2147483647 - 1, 5};
  const int n = sizeof v / sizeof v[0];
  qsort(v, n, sizeof v[0], compareInts);
  const char* names[] = {"pear", "apple", "fig", "banana", "cherry"};
  qsort(names, 5, sizeof names[0], compareNames);
  int key = 19, absent = 20;
  int* found = bsearch(&key, v, n, sizeof v[0], compareInts);
  int* notFound = bsearch(&absent, v, n, sizeof v[0], compareInts);
  const char* nameKey = "fig";
  const char** name = bsearch(&nameKey, names, 5, sizeof names[0], compareNames);
  char* p = out;
  for (int i = 0; i < n; i++) p += snprintf(p, out + sizeof out - p, "%d ", v[i]);
  snprintf(p, out + sizeof out - p, "| %s %s %s %s %s | 19 at %d, 20 %s, fig at %d", names[0], names[1], names[2],
           names[3], names[4], found ? (int)(found - v) : -1, notFound ? "found" : "null",
           name ? (int)(name - names) : -1);
  return out;
}

METHOD(sine) {
  volatile double a = 0.5, b = -3.0, c = 1e6;
  const double v[] = {sin(a), sin(b), sin(c)};
  putDoubles("%c%.17g", 3, v);
  return out;
}

METHOD(cosine) {
  volatile double a = 2.0, b = 0.0, c = -1e-9;
  const double v[] = {cos(a), cos(b), cos(c)};
  putDoubles("%c%.17g", 3, v);
  return out;
}

METHOD(power) {
  volatile double a = 2.0, b = 0.5, c = -8.0, d = 1.0 / 3.0, e = 10.0, f = 308.0, g = 400.0;
  const double v[] = {pow(a, b), pow(c, d), pow(e, f), pow(e, g)};
  putDoubles("%c%.17g", 4, v);
  return out;
}

METHOD(squareRootFloat) {
  volatile float a = 2.0f, b = 1e-40f, c = -1.0f;
  const double v[] = {sqrtf(a), sqrtf(b), sqrtf(c)};
  putDoubles("%c%.17g", 3, v);
  return out;
}

METHOD(remainder) {
  volatile double a = 10.5, b = 3.0, c = -7.0, d = 2.0, e = 1.0, z = 0.0;
  const double v[] = {fmod(a, b), fmod(c, d), fmod(e, z)};
  putDoubles("%c%.17g", 3, v);
  return out;
}

METHOD(floorOf) {
  volatile double a = -2.5, b = 2.999999, c = -0.0, d = 4503599627370497.0;
  const double v[] = {floor(a), floor(b), floor(c), floor(d)};
  putDoubles("%c%.17g", 4, v);
  return out;
}

METHOD(exponential) {
  volatile double a = 1.0, b = -745.2, c = 710.0;
  const double v[] = {exp(a), exp(b), exp(c)};
  putDoubles("%c%.17g", 3, v);
  return out;
}

METHOD(logarithm) {
  volatile double a = 10.0, b = 0.0, c = -1.0;
  const double v[] = {log(a), log(b), log(c)};
  putDoubles("%c%.17g", 3, v);
  return out;
}

METHOD(arcTangent) {
  volatile double a = 1.0, b = -1.0, z = 0.0, nz = -0.0;
  const double v[] = {atan2(a, b), atan2(b, b), atan2(z, nz), atan2(nz, a)};
  putDoubles("%c%.17g", 4, v);
  return out;
}

// Two lines written with fprintf into arg/cfuncs.txt, read back with
// fgets; then a file that is not there.
METHOD(files) {
  const char* dir = (const char*)(long)arg;
  char path[512], line1[64] = "", line2[64] = "";
  snprintf(path, sizeof path, "%s/cfuncs.txt", dir);
  FILE* f = fopen(path, "w");
  if (!f) return "cannot create";
  int written = fprintf(f, "%s %d %.2f\n", "first", -17, 2.5);
  written += fprintf(f, "%lld %x\n", 1ll << 40, 0xabcu);
  int closed = fclose(f);
  f = fopen(path, "r");
  if (!f) return "cannot open again";
  char* r1 = fgets(line1, sizeof line1, f);
  char* r2 = fgets(line2, sizeof line2, f);
  char* r3 = fgets(line2 + 40, 20, f);
  fclose(f);
  size_t n1 = strlen(line1), n2 = strlen(line2);
  if (n1 && line1[n1 - 1] == '\n') line1[n1 - 1] = 0;
  if (n2 && line2[n2 - 1] == '\n') line2[n2 - 1] = 0;
  snprintf(path, sizeof path, "%s/no/such/file", dir);
  errno = 0;
  FILE* missing = fopen(path, "r");
  int e = errno;
  snprintf(out, sizeof out, "wrote %d, fclose %d, read \"%s\" \"%s\" %s, at the end %s, missing %s errno %d", written,
           closed, line1, line2, r1 == line1 && r2 == line2 ? "ok" : "bad", r3 ? "more" : "null",
           missing ? "opened" : "null", e);
  return out;
}

METHOD(monotonicClock) {
  struct timespec a, b;
  int ra = clock_gettime(CLOCK_MONOTONIC, &a);
  volatile int spin = 0;
  for (int i = 0; i < 100000; i++) spin++;
  int rb = clock_gettime(CLOCK_MONOTONIC, &b);
  int ordered = b.tv_sec > a.tv_sec || (b.tv_sec == a.tv_sec && b.tv_nsec >= a.tv_nsec);
  int valid = a.tv_nsec >= 0 && a.tv_nsec < 1000000000 && b.tv_nsec >= 0 && b.tv_nsec < 1000000000;
  return ra == 0 && rb == 0 && ordered && valid ? "ok" : "bad";
}

METHOD(failedOpen) {
  errno = 0;
  int fd = open("/no/such/directory/file", O_RDONLY);
  int e = errno;
  snprintf(out, sizeof out, "fd %d errno %d (ENOENT %d)", fd, e, e == ENOENT);
  return out;
}

enum { kThreads = 4, kSteps = 20000 };
static pthread_mutex_t totalLock = PTHREAD_MUTEX_INITIALIZER;
static int total;

static void* addUp(void* arg) {
  int step = (int)(long)arg;
  for (int k = 0; k < kSteps; k++) {
    pthread_mutex_lock(&totalLock);
    total += step;
    pthread_mutex_unlock(&totalLock);
  }
  return (void*)(long)(step * 10);
}

METHOD(threads) {
  pthread_t t[kThreads];
  int created = 0, joined = 0, results = 0;
  total = 0;
  for (int i = 0; i < kThreads; i++) created += pthread_create(&t[i], 0, addUp, (void*)(long)(i + 1)) == 0;
  for (int i = 0; i < created; i++) {
    void* r;
    if (pthread_join(t[i], &r) == 0) {
      joined++;
      results += (int)(long)r;
    }
  }
  snprintf(out, sizeof out, "created %d, joined %d, results %d, total %d", created, joined, results, total);
  return out;
}
