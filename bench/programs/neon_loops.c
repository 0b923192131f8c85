/* Loops that compilers vectorise (Advanced SIMD on ARM at -O3, SSE2 on
 * x86): a 16-bit dot product, saturating byte arithmetic, a clamp, a
 * widening sum, a min/max search and an integer blend of two arrays. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { N = 1 << 14 };
static int16_t a[N], b[N];
static uint8_t p[N], q[N], r[N];
static int32_t acc[N];

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 3000;
  uint32_t x = 88172645u;
  for (int i = 0; i < N; i++) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    a[i] = (int16_t)x;
    b[i] = (int16_t)((x >> 16) % 2001) - 1000;
    p[i] = (uint8_t)(x >> 3);
    q[i] = (uint8_t)(x >> 11);
  }
  int64_t dot = 0;
  uint32_t bytes = 0;
  int32_t lo = 0, hi = 0;
  for (int k = 0; k < rounds; k++) {
    int32_t d = 0;
    for (int i = 0; i < N; i++) d += a[i] * b[i];
    dot += d;
    for (int i = 0; i < N; i++) {
      unsigned s = p[i] + q[i];
      r[i] = (uint8_t)(s > 255 ? 255 : s);
    }
    for (int i = 0; i < N; i++) r[i] = r[i] < 16 ? 16 : r[i] > 235 ? 235 : r[i];
    uint32_t sum = 0;
    for (int i = 0; i < N; i++) sum += r[i];
    bytes += sum;
    for (int i = 0; i < N; i++) acc[i] = (a[i] * 3 + b[i] * 5) >> 2;
    int32_t mn = acc[0], mx = acc[0];
    for (int i = 0; i < N; i++) {
      mn = acc[i] < mn ? acc[i] : mn;
      mx = acc[i] > mx ? acc[i] : mx;
    }
    lo += mn;
    hi += mx;
    for (int i = 0; i < N; i++) p[i] = (uint8_t)((p[i] * 3 + r[i] + 2) >> 2);
    a[k % N] ^= (int16_t)d;
  }
  printf("loops %lld %u %d %d\n", (long long)dot, (unsigned)bytes, (int)lo, (int)hi);
  return 0;
}
