/* Integer: quicksort and merge sort of pseudo-random keys. */
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Sorts fresh xorshift keys in each round, by quicksort in even rounds and bottom-up merging in
   odd ones, checks the order and folds two keys into a checksum. */
static void quick(uint32_t* v, int lo, int hi) {
  while (lo < hi) {
    uint32_t p = v[(lo + hi) >> 1];
    int i = lo, j = hi;
    while (i <= j) {
      while (v[i] < p) i++;
      while (v[j] > p) j--;
      if (i <= j) { uint32_t t = v[i]; v[i] = v[j]; v[j] = t; i++; j--; }
    }
    /* Recursing into the smaller part and looping on the larger keeps the depth within about log2
       of the length. */
    if (j - lo < hi - i) { quick(v, lo, j); lo = i; } else { quick(v, i, hi); hi = j; }
  }
}

static void mergeSort(uint32_t* v, uint32_t* tmp, int n) {
  for (int w = 1; w < n; w *= 2) {
    for (int i = 0; i < n; i += 2 * w) {
      /* Both ends are cut to n: with n = 5, w = 2 and i = 4, m and e are both 5 and the lone key
         is just copied. */
      int m = i + w < n ? i + w : n, e = i + 2 * w < n ? i + 2 * w : n, a = i, b = m, k = i;
      while (a < m && b < e) tmp[k++] = v[a] <= v[b] ? v[a++] : v[b++];
      while (a < m) tmp[k++] = v[a++];
      while (b < e) tmp[k++] = v[b++];
    }
    memcpy(v, tmp, n * sizeof *v);
  }
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 6;
  enum { N = 1 << 18 };
  uint32_t* v = malloc(N * sizeof *v);
  uint32_t* t = malloc(N * sizeof *t);
  uint32_t x = 7, sum = 0;
  for (int r = 0; r < rounds; r++) {
    for (int i = 0; i < N; i++) { x ^= x << 13; x ^= x >> 17; x ^= x << 5; v[i] = x; }
    if (r & 1) mergeSort(v, t, N); else quick(v, 0, N - 1);
    for (int i = 1; i < N; i++) if (v[i - 1] > v[i]) { printf("unsorted\n"); return 1; }
    sum = sum * 31 + v[N / 2] + v[N / 3];
  }
  printf("sort %08x\n", sum);
  return 0;
}
