/* A byte-shuffle and CRC-like checksum in Advanced SIMD intrinsics with an
 * SSE twin: each 16-byte block passes through a substitution by table
 * lookup (VTBL from a 32-byte table; PSHUFB on the two halves, indices past
 * the table giving 0 in both), its bytes are multiplied carry-less by a key
 * (VMULL.P8; shifts and exclusive ors on 16-bit lanes) and the 16-bit
 * products are folded into a running state with rotations and exclusive
 * ors. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#ifdef __ARM_NEON
#include <arm_neon.h>
#else
#include <smmintrin.h>
#endif

enum { N = 1 << 14 };
static uint8_t buf[N] __attribute__((aligned(16)));
static uint8_t table[32] __attribute__((aligned(16)));

#ifdef __ARM_NEON
static uint16x8_t step(uint16x8_t state, uint8x16_t block, uint8x8x4_t t, uint8x8_t key) {
  /* Indices 0..63: those past the 32-byte table give 0. */
  uint8x16_t idx = vshrq_n_u8(vmulq_u8(block, vdupq_n_u8(5)), 2);
  uint8x8_t lo = vtbl4_u8(t, vget_low_u8(idx)), hi = vtbl4_u8(t, vget_high_u8(idx));
  uint16x8_t p = vreinterpretq_u16_p16(vmull_p8(vreinterpret_p8_u8(veor_u8(lo, hi)), vreinterpret_p8_u8(key)));
  uint16x8_t r = vorrq_u16(vshlq_n_u16(state, 3), vshrq_n_u16(state, 13));
  return veorq_u16(veorq_u16(r, p), vmovl_u8(hi));
}
#else
static __m128i clmul8(__m128i a, __m128i b) { /* 8 bytes of each, widened to 16-bit lanes */
  __m128i r = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  for (int k = 0; k < 8; k++) {
    __m128i c = _mm_cvtsi32_si128(k);
    __m128i bit = _mm_and_si128(_mm_srl_epi16(b, c), one);
    __m128i mask = _mm_sub_epi16(_mm_setzero_si128(), bit);
    r = _mm_xor_si128(r, _mm_and_si128(_mm_sll_epi16(a, c), mask));
  }
  return r;
}

static __m128i lookup(__m128i t0, __m128i t1, __m128i idx) {
  /* PSHUFB zeroes where bit 7 is set: move 0..15 to 0x70..0x7F, the rest past 0x7F. */
  __m128i i0 = _mm_adds_epu8(idx, _mm_set1_epi8(0x70));
  __m128i i1 = _mm_adds_epu8(_mm_sub_epi8(idx, _mm_set1_epi8(16)), _mm_set1_epi8(0x70));
  __m128i below16 = _mm_cmpeq_epi8(_mm_min_epu8(idx, _mm_set1_epi8(15)), idx);
  return _mm_or_si128(_mm_shuffle_epi8(t0, i0), _mm_andnot_si128(below16, _mm_shuffle_epi8(t1, i1)));
}

static __m128i step(__m128i state, __m128i block, __m128i t0, __m128i t1, __m128i key) {
  /* block * 5 in bytes, then >> 2: 16-bit multiply of each byte, low byte
     kept; the 16-bit shift's bits from the neighbouring byte masked off. */
  __m128i zero = _mm_setzero_si128(), ff = _mm_set1_epi16(0xFF), five = _mm_set1_epi16(5);
  __m128i m0 = _mm_and_si128(_mm_mullo_epi16(_mm_unpacklo_epi8(block, zero), five), ff);
  __m128i m1 = _mm_and_si128(_mm_mullo_epi16(_mm_unpackhi_epi8(block, zero), five), ff);
  __m128i idx = _mm_srli_epi16(_mm_packus_epi16(m0, m1), 2);
  idx = _mm_and_si128(idx, _mm_set1_epi8(0x3F));
  __m128i v = lookup(t0, t1, idx);
  __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
  __m128i p = clmul8(_mm_xor_si128(lo, hi), _mm_unpacklo_epi8(key, zero));
  __m128i r = _mm_or_si128(_mm_slli_epi16(state, 3), _mm_srli_epi16(state, 13));
  return _mm_xor_si128(_mm_xor_si128(r, p), hi);
}
#endif

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 24000;
  uint32_t s = 521288629u;
  for (int i = 0; i < N; i++) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    buf[i] = (uint8_t)(s >> 7);
  }
  for (int i = 0; i < 32; i++) table[i] = (uint8_t)(i * 37 + 11);
  uint16_t out[8];
  uint32_t sum = 0;
#ifdef __ARM_NEON
  uint8x8x4_t t = {{vld1_u8(table), vld1_u8(table + 8), vld1_u8(table + 16), vld1_u8(table + 24)}};
  uint16x8_t state = vdupq_n_u16(0x1D0F);
  for (int k = 0; k < rounds; k++) {
    uint8x8_t key = vdup_n_u8((uint8_t)(0x1B + 2 * k));
    for (int i = 0; i < N; i += 16) state = step(state, vld1q_u8(buf + i), t, key);
    vst1q_u16(out, state);
    for (int j = 0; j < 8; j++) sum = sum * 33 + out[j];
    buf[k % N] ^= (uint8_t)sum;
  }
#else
  __m128i t0 = _mm_load_si128((const __m128i*)table), t1 = _mm_load_si128((const __m128i*)(table + 16));
  __m128i state = _mm_set1_epi16(0x1D0F);
  for (int k = 0; k < rounds; k++) {
    __m128i key = _mm_set1_epi8((char)(uint8_t)(0x1B + 2 * k));
    for (int i = 0; i < N; i += 16) state = step(state, _mm_load_si128((const __m128i*)(buf + i)), t0, t1, key);
    _mm_storeu_si128((__m128i*)out, state);
    for (int j = 0; j < 8; j++) sum = sum * 33 + out[j];
    buf[k % N] ^= (uint8_t)sum;
  }
#endif
  printf("shuffle %04x %04x %08x\n", out[0], out[7], (unsigned)sum);
  return 0;
}
