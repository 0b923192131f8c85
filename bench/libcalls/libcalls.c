/* Library calls from ARM code: the methods spend their time in the host's
   C and math libraries (through the stub libraries' trap words and, once
   translated, the trampolines), or in nothing but calls of a short library
   function. Built for ARM against the stub libraries and for i686 against
   glibc; the stand-in runtime times both. No built-in functions: every
   call is made. */
#include <math.h>
#include <stdlib.h>

static int compareInts(const void* a, const void* b) {
  int x = *(const int*)a, y = *(const int*)b;
  return (x > y) - (x < y);
}

/* qsort with an ARM comparator: the host calls back into ARM code for
   every comparison. */
int Java_Bench_sortWithComparator(void* env, void* cls, int n) {
  int* v = malloc(n * sizeof(int));
  unsigned s = 12345;
  int check = 0;
  for (int round = 0; round < 4; round++) {
    for (int i = 0; i < n; i++) {
      s = s * 1103515245u + 12345u;
      v[i] = (int)(s >> 1);
    }
    qsort(v, n, sizeof(int), compareInts);
    check ^= v[0] ^ v[n / 2] ^ v[n - 1];
  }
  free(v);
  return check;
}

/* A loop of short libm calls with double arguments and results. */
int Java_Bench_mathLoop(void* env, void* cls, int n) {
  double acc = 0;
  for (int i = 0; i < n; i++) acc += sin(i * 0.001) + sqrt((double)i) + fmod((double)i, 7.5);
  return (int)acc;
}

/* Calls of a library function that does almost nothing: the cost of one
   call. */
int Java_Bench_shortCalls(void* env, void* cls, int n) {
  int acc = 0;
  for (int i = 0; i < n; i++) acc += abs(i - n / 2);
  return acc;
}
