// guest-configs: armel-arm armel-thumb
// Soft-float arithmetic, compares, conversions and square roots in loops hot
// enough to run translated, over ordinary and special values (zeros,
// denormals, the smallest normal, infinities, NaNs with payloads), with the
// FPSCR rounding mode changed by fesetround: the soft-float routines always
// round to nearest and never touch the FPSCR flags. Bit patterns and a
// checksum are printed, so any difference in a result shows.
#include <fenv.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static uint64_t bitsOf(double d) {
  uint64_t u;
  memcpy(&u, &d, 8);
  return u;
}
static uint32_t bitsOfF(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}
static double fromBits(uint64_t u) {
  double d;
  memcpy(&d, &u, 8);
  return d;
}
static float fromBitsF(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

static const uint64_t kDoubles[] = {
    0x3FF0000000000000ull, 0x4008000000000000ull, 0xBFD5555555555555ull, 0x0000000000000000ull,
    0x8000000000000000ull, 0x0000000000000001ull, 0x000FFFFFFFFFFFFFull, 0x0010000000000000ull,
    0x0010000000000001ull, 0x7FEFFFFFFFFFFFFFull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
    0x7FF8000000000123ull, 0x7FF4000000000456ull, 0x3CB0000000000000ull, 0x4330000000000001ull,
};
static const uint32_t kFloats[] = {
    0x3F800000u, 0x40400000u, 0xBEAAAAABu, 0x00000000u, 0x80000000u, 0x00000001u, 0x007FFFFFu, 0x00800000u,
    0x00800001u, 0x7F7FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00123u, 0x7FA00456u, 0x33800000u, 0x4B000001u,
};
enum { kCount = 16 };

static uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ull; }

// One pass over every pair; volatile operands keep the compiler from
// folding the calls away.
static uint64_t doublePass(void) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (int i = 0; i < kCount; i++)
    for (int j = 0; j < kCount; j++) {
      volatile double a = fromBits(kDoubles[i]), b = fromBits(kDoubles[j]);
      h = mix(h, bitsOf(a + b));
      h = mix(h, bitsOf(a - b));
      h = mix(h, bitsOf(a * b));
      h = mix(h, bitsOf(a / b));
      h = mix(h, (uint64_t)((a < b) | (a <= b) << 1 | (a == b) << 2 | (a > b) << 3 | (a >= b) << 4 |
                            (a != b) << 5));
      h = mix(h, bitsOfF((float)a));
      h = mix(h, bitsOf(sqrt(a)));
    }
  return h;
}

static uint64_t floatPass(void) {
  uint64_t h = 0x84222325CBF29CE4ull;
  for (int i = 0; i < kCount; i++)
    for (int j = 0; j < kCount; j++) {
      volatile float a = fromBitsF(kFloats[i]), b = fromBitsF(kFloats[j]);
      h = mix(h, bitsOfF(a + b));
      h = mix(h, bitsOfF(a - b));
      h = mix(h, bitsOfF(a * b));
      h = mix(h, bitsOfF(a / b));
      h = mix(h, (uint64_t)((a < b) | (a <= b) << 1 | (a == b) << 2 | (a > b) << 3 | (a >= b) << 4));
      h = mix(h, bitsOf((double)a));
      h = mix(h, bitsOfF(sqrtf(a)));
    }
  return h;
}

static uint64_t conversionPass(void) {
  uint64_t h = 0;
  for (int i = -300; i < 300; i++) {
    volatile int k = i * 7919 - 11;
    volatile long long l = (long long)k * 1000003 * 977;
    h = mix(h, bitsOf((double)k));
    h = mix(h, bitsOfF((float)k));
    h = mix(h, bitsOf((double)l));
    h = mix(h, bitsOfF((float)l));
    volatile double x = k * 1e-4;
    h = mix(h, bitsOf(sin(x)));
    h = mix(h, bitsOf(cos(x)));
  }
  return h;
}

int main(void) {
  static const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  static const char* const names[] = {"nearest", "upward", "downward", "towardzero"};
  for (int m = 0; m < 4; m++) {
    fesetround(modes[m]);
    feclearexcept(FE_ALL_EXCEPT);
    uint64_t d = 0, f = 0, c = 0;
    for (int round = 0; round < 40; round++) {
      d = doublePass();
      f = floatPass();
      c = conversionPass();
    }
    int e = fetestexcept(FE_ALL_EXCEPT);
    printf("%-10s double %016llx float %016llx convert %016llx flags %x rounding %s\n", names[m],
           (unsigned long long)d, (unsigned long long)f, (unsigned long long)c, e,
           fegetround() == modes[m] ? "kept" : "lost");
  }
  // A few results by value, in the last mode.
  volatile double third = 1.0, three = 3.0, tiny = fromBits(0x0010000000000001ull);
  printf("1/3 %016llx tiny/2 %016llx tiny*0.5 %016llx\n", (unsigned long long)bitsOf(third / three),
         (unsigned long long)bitsOf(tiny / 2), (unsigned long long)bitsOf(tiny * 0.5));
  return 0;
}
