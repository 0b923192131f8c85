/* Floating point: double-precision matrix multiply. */
#include <stdio.h>
#include <stdlib.h>

/* Fills two n by n matrices stored row by row, accumulates their product in c and prints a
   weighted sum of it. */
int main(int argc, char** argv) {
  int n = argc > 1 ? atoi(argv[1]) : 300;
  double* a = malloc(sizeof(double) * n * n);
  double* b = malloc(sizeof(double) * n * n);
  double* c = malloc(sizeof(double) * n * n);
  for (int i = 0; i < n * n; i++) { a[i] = (i % 17) * 0.25 - 1.5; b[i] = (i % 13) * 0.5 + 0.125; c[i] = 0; }
  for (int i = 0; i < n; i++)
    for (int k = 0; k < n; k++) {
      /* Fixed for the inner loop, which then walks b and c along consecutive elements. */
      double aik = a[i * n + k];
      for (int j = 0; j < n; j++) c[i * n + j] += aik * b[k * n + j];
    }
  double s = 0;
  for (int i = 0; i < n * n; i++) s += c[i] * (1.0 + (i & 3));
  printf("matmul %.6f\n", s);
  return 0;
}
