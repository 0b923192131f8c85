// guest-configs: armhf-neon
// guest-cflags: -mfpu=neon-fp16 -mfp16-format=ieee
// Advanced SIMD kernels written with intrinsics, and plain loops that the
// compiler vectorises at -O3: pixel blending with saturation, colour
// deinterleaving with structure loads and stores, widening dot products,
// fixed-point filters, table lookups, float reciprocal and square-root
// estimates refined by Newton steps, conversions, compares and selects,
// pairwise reductions, and the C library's string routines (which use
// Advanced SIMD when the processor reports it). Results are printed as
// numbers and bit patterns.
#include <arm_neon.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

// N has to stay a multiple of 16: the vector loops step by 4, 8 or 16 and have no scalar tail.
enum { N = 1024 };
static uint8_t a8[N] __attribute__((aligned(16))), b8[N] __attribute__((aligned(16)));
static uint8_t rgb[3 * N] __attribute__((aligned(16)));
static int16_t s16a[N] __attribute__((aligned(16))), s16b[N] __attribute__((aligned(16)));
static int32_t s32[N] __attribute__((aligned(16)));
static float fa[N] __attribute__((aligned(16))), fb[N] __attribute__((aligned(16)));

static uint32_t seed = 12345;
// One generator state serves all callers, so adding, dropping or reordering a call changes every
// later value and the printed hashes.
static uint32_t rnd(void) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 8;
}

// FNV-1a over the bytes in memory order, so swapped elements change the hash, and so would another
// byte order for wider types.
static uint32_t fold(const void* p, size_t n) {
  const uint8_t* b = p;
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 16777619u;
  return h;
}

static uint32_t bitsf(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

static void fill(void) {
  for (int i = 0; i < N; i++) {
    a8[i] = (uint8_t)rnd();
    b8[i] = (uint8_t)rnd();
    s16a[i] = (int16_t)rnd();
    // The remainder 0..2000 becomes -1000..1000, while s16a covers the full 16-bit range.
    s16b[i] = (int16_t)(rnd() % 2001) - 1000;
    // The subtraction wraps in unsigned arithmetic and the cast to int restores the sign:
    // remainder 0 gives -10000, hence -156.25.
    fa[i] = (float)(int)(rnd() % 20001 - 10000) / 64.0f;
    // Adding 1 keeps the divisor above zero.
    fb[i] = (float)(rnd() % 1000 + 1) / 16.0f;
  }
  for (int i = 0; i < 3 * N; i++) rgb[i] = (uint8_t)rnd();
  fa[3] = 0.0f;
  fa[5] = -0.0f;
  fb[7] = 1e-40f;  // a denormal: Advanced SIMD flushes it to zero
}

static void blend(void) {
  uint8_t out[N] __attribute__((aligned(16)));
  for (int i = 0; i < N; i += 16) {
    uint8x16_t x = vld1q_u8(a8 + i), y = vld1q_u8(b8 + i);
    uint8x16_t sum = vqaddq_u8(x, y), diff = vqsubq_u8(x, y);
    uint8x16_t avg = vrhaddq_u8(sum, diff);
    uint8x16_t mx = vmaxq_u8(avg, vabdq_u8(x, y));
    // Where x <= y, diff has saturated to 0, so the minimum is 0. For x = 200, y = 100: sum 255,
    // diff 100, avg 178, and 178 is stored.
    vst1q_u8(out + i, vbslq_u8(vcgtq_u8(x, y), mx, vminq_u8(sum, diff)));
  }
  printf("blend %08x\n", (unsigned)fold(out, N));
}

static void deinterleave(void) {
  uint8_t gray[N];
  uint8_t swapped[3 * N];
  for (int i = 0; i < N; i += 8) {
    uint8x8x3_t p = vld3_u8(rgb + 3 * i);
    // The weights 77, 150 and 29 add up to 256, so full white gives 255 * 256 = 65280, which fits
    // 16 bits and narrows back to 255.
    uint16x8_t g = vmull_u8(p.val[0], vdup_n_u8(77));
    g = vmlal_u8(g, p.val[1], vdup_n_u8(150));
    g = vmlal_u8(g, p.val[2], vdup_n_u8(29));
    vst1_u8(gray + i, vrshrn_n_u16(g, 8));
    uint8x8x3_t q = {{p.val[2], p.val[1], p.val[0]}};
    vst3_u8(swapped + 3 * i, q);
  }
  printf("gray %08x swapped %08x\n", (unsigned)fold(gray, N), (unsigned)fold(swapped, sizeof swapped));
}

static void dotProducts(void) {
  int32x4_t acc = vdupq_n_s32(0);
  int64x2_t wide = vdupq_n_s64(0);
  for (int i = 0; i < N; i += 8) {
    int16x8_t x = vld1q_s16(s16a + i), y = vld1q_s16(s16b + i);
    acc = vmlal_s16(acc, vget_low_s16(x), vget_low_s16(y));
    acc = vmlal_s16(acc, vget_high_s16(x), vget_high_s16(y));
    // Only the first two of each eight elements enter here, and each product is doubled, so this
    // total is not comparable with acc.
    wide = vqdmlal_s32(wide, vget_low_s32(vmovl_s16(vget_low_s16(x))), vget_low_s32(vmovl_s16(vget_low_s16(y))));
  }
  int32x2_t pair = vpadd_s32(vget_low_s32(acc), vget_high_s32(acc));
  printf("dot %d %lld\n", (int)(vget_lane_s32(pair, 0) + vget_lane_s32(pair, 1)),
         (long long)(vgetq_lane_s64(wide, 0) + vgetq_lane_s64(wide, 1)));
}

static void fixedPoint(void) {
  int16_t out[N];
  int16x4_t k = {13107, -6554, 22938, 3277};  // 0.4, -0.2, 0.7, 0.1 in Q15
  for (int i = 0; i < N; i += 4) {
    int16x4_t x = vld1_s16(s16a + i);
    // Lane j always meets k[j], as the loop steps by four. In lane 0, x = 1000 gives 400; the next
    // line adds 700, and the two shifts turn 1100 into 2200 and then 550, stored as -550.
    int16x4_t r = vqrdmulh_s16(x, k);
    r = vqadd_s16(r, vqdmulh_lane_s16(x, k, 2));
    r = vqshl_s16(r, vdup_n_s16(1));
    // A negative count shifts right, with rounding. A doubling clipped at 32767 ends as 8192.
    r = vrshl_s16(r, vdup_n_s16(-2));
    vst1_s16(out + i, vqneg_s16(vqabs_s16(r)));
  }
  int32x4_t w = vdupq_n_s32(0x7ff00000);
  // The values in out are never positive, so the sum cannot clip at the top; -2048 or less clips
  // in the shift to the lowest 32-bit value.
  w = vqaddq_s32(w, vqshlq_n_s32(vmovl_s16(vld1_s16(out)), 20));
  printf("fixed %08x lane %d\n", (unsigned)fold(out, sizeof out), (int)vgetq_lane_s32(w, 1));
}

static void lookup(void) {
  uint8x8x4_t table;
  for (int i = 0; i < 4; i++) table.val[i] = vld1_u8(a8 + 8 * i);
  uint8_t out[N];
  for (int i = 0; i < N; i += 8) {
    uint8x8_t idx = vand_u8(vld1_u8(b8 + i), vdup_n_u8(0x3f));
    // The table has 32 entries but idx reaches 63, and vtbx keeps the fallback for the rest: 0x45
    // masks to 5 and picks a8[5], 0x65 masks to 37 and gives 0xee.
    vst1_u8(out + i, vtbx4_u8(vdup_n_u8(0xee), table, idx));
  }
  printf("lookup %08x\n", (unsigned)fold(out, N));
}

static void floats(void) {
  float out[N], root[N];
  for (int i = 0; i < N; i += 4) {
    float32x4_t x = vld1q_f32(fa + i), y = vld1q_f32(fb + i);
    // The estimate is coarse and each vrecps step refines it. For the flushed denormal in fb[7] it
    // is infinity, and stays so because vrecps returns 2 for zero times infinity.
    float32x4_t r = vrecpeq_f32(y);
    r = vmulq_f32(r, vrecpsq_f32(y, r));
    r = vmulq_f32(r, vrecpsq_f32(y, r));
    float32x4_t q = vmulq_f32(x, r);
    float32x4_t s = vrsqrteq_f32(y);
    // In the fb[7] lane y * s is zero times infinity, so the result there is a NaN.
    s = vmulq_f32(s, vrsqrtsq_f32(vmulq_f32(y, s), s));
    vst1q_f32(out + i, vmlaq_f32(q, vabsq_f32(x), vdupq_n_f32(0.25f)));
    // -0.0 compares as >= 0, so fa[5] selects the positive root.
    vst1q_f32(root + i, vbslq_f32(vcgeq_f32(x, vdupq_n_f32(0)), s, vnegq_f32(s)));
  }
  float32x2_t lo = vpadd_f32(vld1_f32(out), vld1_f32(out + 2));
  // Lane 1 of the pairwise maximum comes from the second operand: the larger of root[10] and
  // root[11].
  float32x2_t mx = vpmax_f32(vld1_f32(root + 8), vld1_f32(root + 10));
  printf("floats %08x %08x %08x %08x\n", (unsigned)fold(out, sizeof out), (unsigned)fold(root, sizeof root),
         (unsigned)bitsf(vget_lane_f32(lo, 0)), (unsigned)bitsf(vget_lane_f32(mx, 1)));
}

static void conversions(void) {
  int32_t ints[N];
  float back[N];
  uint16_t halves[N];
  for (int i = 0; i < N; i += 4) {
    float32x4_t x = vmulq_n_f32(vld1q_f32(fa + i), 3.5f);
    int32x4_t n = vcvtq_s32_f32(x);
    int32x4_t fixed = vcvtq_n_s32_f32(x, 8);
    vst1q_s32(ints + i, veorq_s32(n, fixed));
    // Eight fraction bits written but four read scale by 16: 2.0 becomes 512 and returns as 32.0.
    // Negative inputs are read as large unsigned numbers.
    vst1q_f32(back + i, vcvtq_n_f32_u32(vreinterpretq_u32_s32(fixed), 4));
    float16x4_t h = vcvt_f16_f32(x);
    vst1_u16(halves + i, vreinterpret_u16_f16(h));
  }
  float32x4_t widened = vcvt_f32_f16(vreinterpret_f16_u16(vld1_u16(halves + 12)));
  printf("convert %08x %08x %08x %08x\n", (unsigned)fold(ints, sizeof ints), (unsigned)fold(back, sizeof back),
         (unsigned)fold(halves, sizeof halves), (unsigned)bitsf(vgetq_lane_f32(widened, 3)));
}

static void reductions(void) {
  uint64x2_t sum = vdupq_n_u64(0);
  uint8x8_t mx = vdup_n_u8(0), mn = vdup_n_u8(255);
  uint16x8_t bits = vdupq_n_u16(0);
  for (int i = 0; i < N; i += 16) {
    uint8x16_t x = vld1q_u8(a8 + i);
    sum = vpadalq_u32(sum, vpaddlq_u16(vpaddlq_u8(x)));
    // Each pass folds the old lanes into the lower half and puts new ones in the upper half, so a
    // value takes three more passes to reach lane 0. Lane 7 of mn, printed below, reflects just
    // the last four bytes.
    mx = vpmax_u8(mx, vpmax_u8(vget_low_u8(x), vget_high_u8(x)));
    mn = vpmin_u8(mn, vpmin_u8(vget_low_u8(x), vget_high_u8(x)));
    // The 16-bit lanes cannot overflow: a pass adds at most 16 here and 8 below, over 64 passes.
    bits = vaddq_u16(bits, vpaddlq_u8(vcntq_u8(x)));
    bits = vaddq_u16(bits, vmovl_u8(vclz_u8(vget_low_u8(x))));
  }
  printf("reduce %llu %u %u %08x\n", (unsigned long long)(vgetq_lane_u64(sum, 0) + vgetq_lane_u64(sum, 1)),
         (unsigned)vget_lane_u8(mx, 0), (unsigned)vget_lane_u8(mn, 7), (unsigned)fold(&bits, sizeof bits));
}

static void permutes(void) {
  uint16_t out[N];
  for (int i = 0; i < N; i += 16) {
    uint16x8_t x = vld1q_u16((const uint16_t*)a8 + i / 2), y = vld1q_u16((const uint16_t*)b8 + i / 2);
    // The declarators run left to right, each shuffle feeding the next.
    uint16x8x2_t z = vzipq_u16(x, y), u = vuzpq_u16(z.val[1], z.val[0]), t = vtrnq_u16(u.val[0], x);
    uint16x8_t r = vextq_u16(t.val[0], t.val[1], 3);
    r = vrev32q_u16(r);
    vst1q_u16(out + i / 2, r);
    // The upper half of out takes these results. Reversing bytes within 64 bits reverses both the
    // element order and the bytes of each element.
    vst1q_u16(out + N / 2 + i / 2, vreinterpretq_u16_u8(vrev64q_u8(vreinterpretq_u8_u16(t.val[1]))));
  }
  int8x8_t narrow = vqmovn_s16(vld1q_s16(s16a));
  uint8x8_t unsignedNarrow = vqmovun_s16(vld1q_s16(s16a + 8));
  printf("permute %08x %08x %08x\n", (unsigned)fold(out, sizeof out), (unsigned)fold(&narrow, 8),
         (unsigned)fold(&unsignedNarrow, 8));
}

// Loops that the compiler vectorises.
static void vectorised(void) {
  static int32_t out[N];
  static uint8_t bytes[N];
  for (int i = 0; i < N; i++) out[i] = s16a[i] * s16b[i] + (s32[i] >> 3);
  // The sum is computed as int, so 255 + 255 + 1 does not wrap and halves to 255.
  for (int i = 0; i < N; i++) bytes[i] = (uint8_t)((a8[i] + b8[i] + 1) >> 1);
  for (int i = 0; i < N; i++) bytes[i] = bytes[i] > 200 ? 200 : bytes[i] < 20 ? 20 : bytes[i];
  int64_t total = 0;
  for (int i = 0; i < N; i++) total += out[i];
  uint32_t mx = 0;
  // mx starts at 0 and takes only larger signed values, so the cast back to int32_t is exact.
  for (int i = 0; i < N; i++) mx = out[i] > (int32_t)mx ? (uint32_t)out[i] : mx;
  printf("vectorised %08x %08x %lld %u\n", (unsigned)fold(out, sizeof out), (unsigned)fold(bytes, N), (long long)total,
         (unsigned)mx);
}

/* Registers carried round a loop: q0 built from its two halves (d0 and d1
 * each read and written), q2 accumulated whole, q1 loaded each pass; the
 * loop is left early when a lane of q2 shows a pattern, or when the count
 * runs out. */
static void carried(void) {
  uint32_t h = 0, passes = 0;
  for (int start = 0; start < 96; start++) {
    // The furthest read stays inside s32: start index 252 plus 40 passes of four elements is 412.
    const int32_t* p = s32 + 4 * (start % 64);
    int32_t out[8] __attribute__((aligned(16)));
    int32_t* o = out;
    uint32_t n = 1 + (uint32_t)start % 40;
    // The pattern test comes before the decrement, so an early exit leaves n counting the current
    // pass too: n = 10 with a match on the third pass leaves 8. The operands are read-write
    // because the loop advances them, and the memory clobber tells the compiler that out is
    // written through a pointer.
    __asm__ volatile(
        "vmov.i32 q0, #0\n"
        "vmov.i32 q2, #1\n"
        "1: vld1.32 {d2-d3}, [%[p]]!\n"
        "vadd.i32 d0, d0, d2\n"
        "veor d1, d1, d3\n"
        "vadd.i32 q2, q2, q1\n"
        "vmov.32 r3, d4[0]\n"
        "and r3, r3, #0xf00000\n"
        "cmp r3, #0x500000\n"
        "beq 2f\n"
        "subs %[n], %[n], #1\n"
        "bne 1b\n"
        "2: vst1.32 {d0-d1}, [%[o]]!\n"
        "vst1.32 {d4-d5}, [%[o]]\n"
        : [p] "+r"(p), [n] "+r"(n), [o] "+r"(o)
        :
        : "r3", "d0", "d1", "d2", "d3", "d4", "d5", "memory", "cc");
    h = h * 31 + fold(out, sizeof out);
    passes += n;
  }
  printf("carried: %08x left %u\n", (unsigned)h, (unsigned)passes);
  /* Double accumulators carried round a loop whose operands are now and
   * then denormal or a signed zero (the slow path of the arithmetic, a call
   * inside the loop). */
  static double specials[64];
  // The denormal case is tested first, so i = 38, which meets both conditions, is a denormal and
  // not -0.0.
  for (int i = 0; i < 64; i++) specials[i] = i % 7 == 3 ? 1e-310 * i : i % 11 == 5 ? -0.0 : i * 0.37 - 3;
  double acc = 1, acc2 = 0;
  for (int r = 0; r < 40; r++)
    for (int i = 0; i < 64; i++) {
      // The factor 0.75 keeps acc bounded over the 40 rounds.
      acc = acc * 0.75 + specials[i];
      // 5 and 64 share no factor, so the second index visits each element once per round.
      acc2 += specials[i] * specials[(i * 5) % 64];
    }
  uint64_t u1, u2;
  memcpy(&u1, &acc, 8);
  memcpy(&u2, &acc2, 8);
  printf("carried doubles: %016llx %016llx\n", (unsigned long long)u1, (unsigned long long)u2);
}

static void strings(void) {
  static char big[5000], copy[5000];
  for (int i = 0; i < 4999; i++) big[i] = (char)('a' + i % 26);
  big[4999] = 0;
  memcpy(copy + 3, big + 1, 4000);
  // Source and destination overlap by all but four bytes, so this has to be memmove.
  memmove(copy + 7, copy + 3, 3000);
  memset(copy + 100, 'z', 777);
  copy[4500] = 0;
  // The compared ranges first differ at offset 93, where copy[100] is 'z' from the memset and
  // big[94] is 'q', so memcmp is positive.
  printf("strings %zu %d %08x %d\n", strlen(big + 3), memcmp(copy + 7, big + 1, 100),
         (unsigned)fold(copy, 4501), (int)(strchr(big, 'q') - big));
}

int main(void) {
  // s32 is not set by fill, and vectorised and carried read it. The product wraps in unsigned
  // arithmetic.
  for (int i = 0; i < N; i++) s32[i] = (int32_t)(i * 2654435761u);
  fill();
  blend();
  deinterleave();
  dotProducts();
  fixedPoint();
  lookup();
  floats();
  conversions();
  reductions();
  permutes();
  vectorised();
  carried();
  strings();
  return 0;
}
