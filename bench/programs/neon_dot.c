/* Dot products in Advanced SIMD intrinsics with an SSE twin of each: 16-bit
 * integers widened and accumulated in 32-bit lanes (VMLAL.S16 / PMADDWD) and
 * single-precision floats in four running lane sums (VMLA.F32 / MULPS and
 * ADDPS), folded in the same order by both, so the results agree bit for
 * bit. Values stay in the normal range: the ARM flush of denormals never
 * shows. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef __ARM_NEON
#include <arm_neon.h>
#else
#include <smmintrin.h>
#endif

enum { N = 1 << 13 };
static int16_t a[N] __attribute__((aligned(16))), b[N] __attribute__((aligned(16)));
static float x[N] __attribute__((aligned(16))), y[N] __attribute__((aligned(16)));

static int32_t dotInt16(const int16_t* p, const int16_t* q, int n) {
#ifdef __ARM_NEON
  int32x4_t s0 = vdupq_n_s32(0), s1 = vdupq_n_s32(0);
  for (int i = 0; i < n; i += 8) {
    int16x8_t u = vld1q_s16(p + i), v = vld1q_s16(q + i);
    s0 = vmlal_s16(s0, vget_low_s16(u), vget_low_s16(v));
    s1 = vmlal_s16(s1, vget_high_s16(u), vget_high_s16(v));
  }
  int32x4_t s = vaddq_s32(s0, s1);
  int32x2_t t = vpadd_s32(vget_low_s32(s), vget_high_s32(s));
  return vget_lane_s32(vpadd_s32(t, t), 0);
#else
  __m128i s = _mm_setzero_si128();
  for (int i = 0; i < n; i += 8)
    s = _mm_add_epi32(s, _mm_madd_epi16(_mm_load_si128((const __m128i*)(p + i)),
                                        _mm_load_si128((const __m128i*)(q + i))));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
  s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
  return _mm_cvtsi128_si32(s);
#endif
}

/* Lane j sums p[i] q[i] for i = j mod 4; then (l0 + l1) + (l2 + l3). */
static float dotFloat(const float* p, const float* q, int n) {
  float lanes[4];
#ifdef __ARM_NEON
  float32x4_t s = vdupq_n_f32(0);
  for (int i = 0; i < n; i += 4) s = vmlaq_f32(s, vld1q_f32(p + i), vld1q_f32(q + i));
  vst1q_f32(lanes, s);
#else
  __m128 s = _mm_setzero_ps();
  for (int i = 0; i < n; i += 4) s = _mm_add_ps(s, _mm_mul_ps(_mm_load_ps(p + i), _mm_load_ps(q + i)));
  _mm_storeu_ps(lanes, s);
#endif
  return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 30000;
  uint32_t s = 362436069u;
  for (int i = 0; i < N; i++) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    a[i] = (int16_t)s;
    b[i] = (int16_t)(s >> 16);
    x[i] = (float)((int32_t)(s & 0xFFFFF) - 0x80000) / 524288.0f;
    y[i] = (float)((int32_t)(s >> 12) - 0x80000) / 1048576.0f + 0.25f;
  }
  int64_t total = 0;
  float f = 0;
  uint32_t bits = 0;
  for (int k = 0; k < rounds; k++) {
    int32_t d = dotInt16(a, b, N);
    total += d;
    a[k % N] = (int16_t)(a[k % N] + d);
    float e = dotFloat(x, y, N);
    f = f * 0.5f + e;
    x[k % N] = x[(k * 7) % N] * 0.75f + 0.125f;
    uint32_t u;
    memcpy(&u, &e, 4);
    bits ^= u + (uint32_t)k;
  }
  uint32_t fb;
  memcpy(&fb, &f, 4);
  printf("dot %lld %08x %08x\n", (long long)total, (unsigned)fb, (unsigned)bits);
  return 0;
}
