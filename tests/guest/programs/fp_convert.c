// guest-configs: armhf-thumb armel-softfp armhf-neon
// guest-cflags: -mfp16-format=ieee
// Conversions between floating point and integers at and beyond the integer
// limits, between single and double precision and to and from half
// precision, with the bit patterns printed.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

// The raw patterns show what a decimal print would hide, such as the sign of a zero or the payload
// of a NaN.
static uint32_t bitsf(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }
static uint64_t bitsd(double d) { uint64_t u; memcpy(&u, &d, 8); return u; }

// VCVTB/VCVTT themselves (the half-precision extension), under an FPSCR.
static uint32_t cvtHalf(uint32_t single, uint32_t old, uint32_t fpscr, uint32_t* fpscrAfter) {
  // vcvtb writes only the low half of s15 and vcvtt only the high half, so s15 starts from old: a
  // half that was not written would keep its old bits. 0x3F800000 (1.0) gives 0x3C003C00.
  uint32_t r = old;
  // The caller's FPSCR waits in r3 while the test value is in force, and the flags are read before
  // it is restored. The outputs have no early-clobber mark, so they may be written only after the
  // last input has been read.
  __asm__ volatile(
      ".fpu vfpv3-d16-fp16\n"
      "vmrs r3, fpscr\n vmsr fpscr, %3\n"
      "vmov s14, %2\n vmov s15, %0\n vcvtb.f16.f32 s15, s14\n vcvtt.f16.f32 s15, s14\n vmov %0, s15\n"
      "vmrs %1, fpscr\n vmsr fpscr, r3\n"
      : "+r"(r), "=r"(*fpscrAfter)
      : "r"(single), "r"(fpscr)
      : "r3", "s14", "s15");
  return r;
}
static uint32_t cvtSingle(uint32_t halves, uint32_t fpscr, uint32_t* top) {
  uint32_t r;
  // One register holds two half-precision values: the low one is widened into the result and the
  // high one into *top. s14 keeps the source for both conversions, since s15 is overwritten by
  // each.
  __asm__ volatile(
      ".fpu vfpv3-d16-fp16\n"
      "vmrs r3, fpscr\n vmsr fpscr, %3\n"
      "vmov s14, %2\n vcvtb.f32.f16 s15, s14\n vmov %0, s15\n vcvtt.f32.f16 s15, s14\n vmov %1, s15\n"
      "vmsr fpscr, r3\n"
      : "=r"(r), "=r"(*top)
      : "r"(halves), "r"(fpscr)
      : "r3", "s14", "s15");
  return r;
}

int main(void) {
  // The values sit on both sides of each limit: 2147483647.5 still truncates into int32_t, while
  // 2147483648.0 is the first whole number beyond it.
  static const double ds[] = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2147483647.0, 2147483647.5, 2147483648.0,
                              -2147483648.0, -2147483648.5, -2147483649.0, 4294967295.0, 4294967295.5,
                              4294967296.0, 5e9, -5e9, 1e20, -1e20, 9.2233720368547758e18, INFINITY, -INFINITY,
                              NAN, -NAN, 1e-310};
  for (unsigned i = 0; i < sizeof ds / sizeof ds[0]; i++) {
    volatile double d = ds[i];
    // Narrowing may itself cross a limit: 2147483647.0 becomes 2147483648.0f, so u32 prints
    // 7fffffff but u32f 80000000.
    volatile float f = (float)d;
    // C does not define out-of-range casts; what is printed is VFP's saturation. 5e9 gives
    // 7fffffff signed and ffffffff unsigned, -5e9 gives 80000000 and 0, and a NaN gives 0.
    volatile int32_t si = (int32_t)d;
    volatile uint32_t ui = (uint32_t)d;
    volatile int32_t sf = (int32_t)f;
    volatile uint32_t uf = (uint32_t)f;
    // VFP has no conversion to 64-bit integers, so these two go through the compiler's runtime
    // routines.
    volatile int64_t sl = (int64_t)d;
    volatile uint64_t ul = (uint64_t)d;
    printf("%-24.17g f=%08x s32 %08x u32 %08x s32f %08x u32f %08x s64 %016llx u64 %016llx\n", d,
           (unsigned)bitsf(f), (unsigned)si, (unsigned)ui, (unsigned)sf, (unsigned)uf, (unsigned long long)sl,
           (unsigned long long)ul);
  }
  // A float holds 24 significant bits, so several entries are ties that go to even: 0x01000001
  // rounds down to 2^24 (4b800000) and 0x7FFFFFC0 up to 2^31 (4f000000). A double holds every
  // entry exactly.
  static const uint32_t is[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF, 0x00FFFFFF, 0x01000001,
                                0x7FFFFFC0, 0xFFFFFF80};
  for (unsigned i = 0; i < sizeof is / sizeof is[0]; i++) {
    volatile uint32_t u = is[i];
    volatile int32_t s = (int32_t)u;
    printf("%08x s->f %08x u->f %08x s->d %016llx u->d %016llx\n", (unsigned)u, (unsigned)bitsf((float)s),
           (unsigned)bitsf((float)u), (unsigned long long)bitsd((double)s), (unsigned long long)bitsd((double)u));
  }
  // lrint and friends use the current rounding mode.
  static const double rs[] = {0.5, 1.5, 2.5, -2.5, 2.4999999, 1e10};
  // In the default mode ties go to even, so 1.5 and 2.5 both give 2. 1e10 does not fit the 32-bit
  // long of lrint but does fit llrint.
  for (unsigned i = 0; i < sizeof rs / sizeof rs[0]; i++) {
    volatile double d = rs[i];
    printf("%g lrint %ld llrint %lld rint %a nearbyint %a trunc %a\n", d, lrint(d), llrint(d), rint(d),
           nearbyint(d), trunc(d));
  }
  // Half precision (the compiler's __fp16 with the IEEE format).
  static const float hs[] = {1.0f, 65504.0f, 65520.0f, 1e-8f, 6.1e-5f, 3e-5f, -2.0f, 0.1f, INFINITY, NAN};
  for (unsigned i = 0; i < sizeof hs / sizeof hs[0]; i++) {
    volatile __fp16 h = hs[i];
    volatile float back = h;
    uint16_t hb;
    memcpy(&hb, (const void*)&h, 2);
    printf("%-12g half %04x back %08x\n", (double)hs[i], hb, (unsigned)bitsf(back));
  }
  static const uint32_t singles[] = {0x3F800000, 0x477FF000, 0x477FE000, 0xC7800000, 0x33000001, 0x387FC000,
                                     0x7FC12000, 0xFF802000, 0x7F800000, 0x00000001, 0x3DCCCCCD};
  // These select nearest, toward zero, upward, the alternative half format (bit 26) and default
  // NaN (bit 25). The alternative format has no infinities or NaNs, so 0x7C00 means 65536 there.
  static const uint32_t fpscrs[] = {0, 0x00C00000, 0x00400000, 0x04000000, 0x02000000};
  for (unsigned i = 0; i < sizeof singles / sizeof singles[0]; i++)
    for (unsigned j = 0; j < sizeof fpscrs / sizeof fpscrs[0]; j++) {
      uint32_t after;
      uint32_t h = cvtHalf(singles[i], 0x5555AAAA, fpscrs[j], &after);
      printf("vcvt f16 %08x fpscr %08x -> %08x fpscr %08x\n", singles[i], fpscrs[j], h, after);
    }
  // Each word packs two cases, high half first: 0x3C000001 is 1.0 above the smallest denormal, and
  // 0x7E017D00 a quiet NaN above a signaling one.
  static const uint32_t halves[] = {0x3C000001, 0x7C00FC00, 0x7E017D00, 0x80010400, 0x7BFFFBFF};
  for (unsigned i = 0; i < sizeof halves / sizeof halves[0]; i++)
    for (unsigned j = 0; j < sizeof fpscrs / sizeof fpscrs[0]; j++) {
      uint32_t top, bottom = cvtSingle(halves[i], fpscrs[j], &top);
      printf("vcvt f32 %08x fpscr %08x -> %08x %08x\n", halves[i], fpscrs[j], bottom, top);
    }
  return 0;
}
