/* Floating point: a five-point single-precision stencil over a grid that is
   mostly exact zeros (a few sparse sources), as in a diffusion step over a
   sparse field. Most products and sums are +0 or -0. The grid is seeded
   again every few sweeps, so that the spread stays small and no value
   decays into the denormal range. */
#include <stdio.h>
#include <stdlib.h>

#define N 160
#define SEED_EVERY 4

static float grid[2][N * N];
static float seed[N * N];

int main(int argc, char** argv) {
  int sweeps = argc > 1 ? atoi(argv[1]) : 4000;
  /* One source in about 150 cells, half of them negative; the zeros of
     the lower half of the grid are -0, so that products and sums of zeros
     of both signs occur. */
  unsigned r = 12345;
  for (int i = 0; i < N * N; i++) {
    r = r * 1103515245u + 12345u;
    seed[i] = (r >> 16) % 150 == 0 ? (float)((int)((r >> 8) & 63) - 31) * 0.125f : i < N * N / 2 ? 0.0f : -0.0f;
  }
  const float c0 = 0.5f, c1 = 0.125f;
  double sum = 0;
  int cur = 0;
  for (int s = 0; s < sweeps; s++) {
    if (s % SEED_EVERY == 0) {
      for (int i = 0; i < N * N; i++) grid[cur][i] = seed[i];
    }
    const float* in = grid[cur];
    float* out = grid[cur ^ 1];
    for (int y = 1; y < N - 1; y++)
      for (int x = 1; x < N - 1; x++) {
        int i = y * N + x;
        out[i] = c0 * in[i] - c1 * (in[i - 1] + in[i + 1]) + c1 * (in[i - N] - in[i + N]);
      }
    cur ^= 1;
    if (s % SEED_EVERY == SEED_EVERY - 1) {
      float part = 0;
      for (int i = 0; i < N * N; i++) part += grid[cur][i];
      sum += part;
    }
  }
  int zeros = 0, negativeZeros = 0;
  for (int i = 0; i < N * N; i++) {
    union { float f; unsigned u; } v = {grid[cur][i]};
    zeros += v.f == 0.0f;
    negativeZeros += v.u == 0x80000000u;
  }
  printf("stencil %.6f zeros %d negative zeros %d\n", sum, zeros, negativeZeros);
  return 0;
}
