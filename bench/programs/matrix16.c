/* Integer: small matrices of 16-bit elements, in the shape of CoreMark's
   matrix kernel: add a constant, multiply by a constant, matrix times
   vector and matrix times matrix into 32-bit results, and the same with a
   bit field of each element, each result folded into a checksum. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { N = 24 };

static uint32_t fold(const int32_t* c, int n) {
  uint32_t h = 0;
  for (int i = 0; i < n; i++) h = (h << 5) + (h >> 27) + (uint32_t)c[i];
  return h;
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 8000;
  static int16_t a[N * N], b[N * N];
  static int32_t c[N * N];
  uint32_t s = 0x9E3779B9u;
  for (int i = 0; i < N * N; i++) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    a[i] = (int16_t)((s & 0xFFF) - 0x800);
    b[i] = (int16_t)(((s >> 12) & 0xFFF) - 0x800);
  }
  uint32_t check = 0;
  for (int r = 0; r < rounds; r++) {
    int16_t v = (int16_t)(r & 0xFF);
    for (int i = 0; i < N * N; i++) a[i] = (int16_t)(a[i] + v);
    for (int i = 0; i < N * N; i++) c[i] = (int32_t)a[i] * v;
    check += fold(c, N * N);
    for (int i = 0; i < N; i++) {
      int32_t t = 0;
      for (int j = 0; j < N; j++) t += (int32_t)a[i * N + j] * b[j];
      c[i] = t;
    }
    check += fold(c, N);
    for (int i = 0; i < N; i++)
      for (int j = 0; j < N; j++) {
        int32_t t = 0;
        for (int k = 0; k < N; k++) t += (int32_t)a[i * N + k] * b[k * N + j];
        c[i * N + j] = t;
      }
    check += fold(c, N * N);
    for (int i = 0; i < N; i++)
      for (int j = 0; j < N; j++) {
        int32_t t = 0;
        for (int k = 0; k < N; k++) {
          int32_t x = (int32_t)a[i * N + k] * b[k * N + j];
          t += ((x >> 2) & 0xF) * ((x >> 5) & 0x7F);
        }
        c[i * N + j] = t;
      }
    check += fold(c, N * N);
    for (int i = 0; i < N * N; i++) a[i] = (int16_t)(a[i] - v);
  }
  printf("matrix16 %08x\n", (unsigned)check);
  return 0;
}
