/* Advanced SIMD intrinsics: RGBA pixel work (alpha blending with widening
 * multiplies and rounding narrows, a saturating brightness step, a
 * grey-scale conversion through structure loads, a 3-tap filter and a
 * table lookup). The same source without Advanced SIMD computes every
 * result with plain C, so the native build gives the reference output. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#ifdef __ARM_NEON
#include <arm_neon.h>
#endif

enum { W = 256, H = 128, PIXELS = W * H };
static uint8_t src[4 * PIXELS] __attribute__((aligned(16))), dst[4 * PIXELS] __attribute__((aligned(16)));
static uint8_t gray[PIXELS] __attribute__((aligned(16))), smooth[PIXELS] __attribute__((aligned(16)));
static uint8_t curve[32];

/* dst = (src * a + dst * (255 - a) + 128) / 256 per channel, a = src alpha. */
static void blend(void) {
#ifdef __ARM_NEON
  for (int i = 0; i < PIXELS; i += 8) {
    uint8x8x4_t s = vld4_u8(src + 4 * i), d = vld4_u8(dst + 4 * i);
    uint8x8_t a = s.val[3], na = vmvn_u8(a);
    for (int c = 0; c < 3; c++) {
      uint16x8_t v = vmull_u8(s.val[c], a);
      v = vmlal_u8(v, d.val[c], na);
      d.val[c] = vrshrn_n_u16(v, 8);
    }
    d.val[3] = vqadd_u8(d.val[3], vshr_n_u8(a, 2));
    vst4_u8(dst + 4 * i, d);
  }
#else
  for (int i = 0; i < PIXELS; i++) {
    uint8_t* s = src + 4 * i;
    uint8_t* d = dst + 4 * i;
    unsigned a = s[3], na = 255 - a;
    for (int c = 0; c < 3; c++) d[c] = (uint8_t)((s[c] * a + d[c] * na + 128) >> 8);
    unsigned t = d[3] + (a >> 2);
    d[3] = (uint8_t)(t > 255 ? 255 : t);
  }
#endif
}

static void brighten(int amount) {
#ifdef __ARM_NEON
  uint8x16_t k = vdupq_n_u8((uint8_t)amount);
  for (int i = 0; i < 4 * PIXELS; i += 16) vst1q_u8(dst + i, vqaddq_u8(vld1q_u8(dst + i), k));
#else
  for (int i = 0; i < 4 * PIXELS; i++) {
    unsigned t = dst[i] + (unsigned)amount;
    dst[i] = (uint8_t)(t > 255 ? 255 : t);
  }
#endif
}

/* gray = (77 r + 150 g + 29 b + 128) >> 8 */
static void toGray(void) {
#ifdef __ARM_NEON
  for (int i = 0; i < PIXELS; i += 8) {
    uint8x8x4_t p = vld4_u8(dst + 4 * i);
    uint16x8_t v = vmull_u8(p.val[0], vdup_n_u8(77));
    v = vmlal_u8(v, p.val[1], vdup_n_u8(150));
    v = vmlal_u8(v, p.val[2], vdup_n_u8(29));
    vst1_u8(gray + i, vrshrn_n_u16(v, 8));
  }
#else
  for (int i = 0; i < PIXELS; i++) {
    const uint8_t* p = dst + 4 * i;
    gray[i] = (uint8_t)((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
  }
#endif
}

/* smooth[i] = (g[i-1] + 2 g[i] + g[i+1] + 2) >> 2 inside each row, then
 * looked up in a 32-entry curve by the top five bits. */
static void filterAndLookup(void) {
  for (int y = 0; y < H; y++) {
    const uint8_t* g = gray + y * W;
    uint8_t* o = smooth + y * W;
    o[0] = g[0];
    o[W - 1] = g[W - 1];
    int x = 1;
#ifdef __ARM_NEON
    uint8x8x4_t table = {{vld1_u8(curve), vld1_u8(curve + 8), vld1_u8(curve + 16), vld1_u8(curve + 24)}};
    for (; x + 8 <= W - 1; x += 8) {
      uint16x8_t sum = vaddl_u8(vld1_u8(g + x - 1), vld1_u8(g + x + 1));
      sum = vaddq_u16(sum, vshll_n_u8(vld1_u8(g + x), 1));
      uint8x8_t v = vrshrn_n_u16(sum, 2);
      vst1_u8(o + x, vtbl4_u8(table, vshr_n_u8(v, 3)));
    }
#endif
    for (; x < W - 1; x++) {
      unsigned v = (g[x - 1] + 2u * g[x] + g[x + 1] + 2) >> 2;
      o[x] = curve[v >> 3];
    }
  }
}

static uint32_t checksum(const uint8_t* p, int n) {
  const uint32_t* w = (const uint32_t*)p;
  uint32_t h = 2166136261u;
  for (int i = 0; i < n / 4; i++) h = (h ^ w[i]) * 16777619u;
  return h;
}

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 1200;
  uint32_t x = 2463534242u;
  for (int i = 0; i < 4 * PIXELS; i++) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    src[i] = (uint8_t)x;
    dst[i] = (uint8_t)(x >> 8);
  }
  for (int i = 0; i < 32; i++) curve[i] = (uint8_t)(i * i / 4 + i);
  uint32_t sum = 0;
  for (int r = 0; r < rounds; r++) {
    blend();
    brighten(r & 7);
    toGray();
    filterAndLookup();
    sum ^= checksum(smooth, PIXELS) + (uint32_t)r;
    src[r] ^= (uint8_t)sum;
  }
  printf("pixels %08x %08x\n", (unsigned)sum, (unsigned)checksum(dst, 4 * PIXELS));
  return 0;
}
