// velmora's demo: an ARM Linux program that does a little of everything a
// command-line program does (arguments, environment, heap, files, a bit of
// arithmetic) and prints what it found. Run it with
//   velmora velmora-demo velmora-demo [COUNT] [WORDS...]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static unsigned crc32(const unsigned char* p, size_t n) {
  unsigned c = 0xFFFFFFFFu;
  while (n--) {
    c ^= *p++;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & -(c & 1));
  }
  return ~c;
}

int main(int argc, char** argv) {
  int count = argc > 1 ? atoi(argv[1]) : 20;
  if (count < 2) count = 2;
  printf("Hello from ARM code running under velmora.\n");
  printf("argc = %d\n", argc);
  for (int i = 0; i < argc; i++) printf("  argv[%d] = \"%s\" (crc32 %08x)\n", i, argv[i], crc32((const unsigned char*)argv[i], strlen(argv[i])));
  const char* home = getenv("HOME");
  printf("HOME is %s\n", home ? home : "(not set)");

  // The first COUNT primes, found with a sieve on the heap.
  int limit = count * 20 + 100;
  char* composite = calloc((size_t)limit, 1);
  printf("The first %d primes:", count);
  int found = 0;
  for (int n = 2; n < limit && found < count; n++) {
    if (composite[n]) continue;
    printf(" %d", n);
    found++;
    for (int m = 2 * n; m < limit; m += n) composite[m] = 1;
  }
  printf("\n");
  free(composite);

  // Fibonacci numbers in 64-bit arithmetic.
  unsigned long long a = 0, b = 1;
  for (int i = 0; i < 90; i++) {
    unsigned long long t = a + b;
    a = b;
    b = t;
  }
  printf("fib(90) = %llu\n", a);

  // A file written and read back.
  char name[64];
  snprintf(name, sizeof name, "/tmp/velmora-demo-%d.txt", (int)getpid());
  FILE* f = fopen(name, "w");
  if (f) {
    fprintf(f, "written by pid %d\n", (int)getpid());
    fclose(f);
    char line[64] = "";
    f = fopen(name, "r");
    if (f && fgets(line, sizeof line, f)) printf("read back: %s", line);
    if (f) fclose(f);
    unlink(name);
  }
  printf("Goodbye.\n");
  return 0;
}
