// guest-configs: armhf-thumb armel-softfp
// VFP operations whose results are +0 or -0 (and their neighbours: sums
// and products that underflow or are flushed to zero, denormal operands,
// quotients over an infinity), single and double precision, and the
// conversions between the precisions, under every FPSCR mode a program can
// set: FZ off and on, DN off and on, each rounding mode (x - x is -0
// rounding towards minus infinity). Each result is
// printed with the cumulative flags it raised from clear flags. Every
// operation runs in a loop over the cases, twice, so that its code is
// translated after the first visit.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static uint32_t readFpscr(void) {
  uint32_t v;
  __asm__ volatile("vmrs %0, fpscr" : "=r"(v));
  return v;
}
static void writeFpscr(uint32_t v) { __asm__ volatile("vmsr fpscr, %0" : : "r"(v) : "memory"); }

static float f32(uint32_t u) { float f; memcpy(&f, &u, 4); return f; }
static uint32_t bits32(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }
static double f64(uint64_t u) { double f; memcpy(&f, &u, 8); return f; }
static uint64_t bits64(double f) { uint64_t u; memcpy(&u, &f, 8); return u; }

// Two-operand forms, multiply-accumulate forms (d is also the
// destination) and the square root of m.
#define BINARY(name, insn)                                                         \
  static uint32_t name##32(uint32_t d, uint32_t n, uint32_t m) {                   \
    float r;                                                                       \
    (void)d;                                                                       \
    __asm__ volatile(insn ".f32 %0, %1, %2" : "=t"(r) : "t"(f32(n)), "t"(f32(m))); \
    return bits32(r);                                                              \
  }                                                                                \
  static uint64_t name##64(uint64_t d, uint64_t n, uint64_t m) {                   \
    double r;                                                                      \
    (void)d;                                                                       \
    __asm__ volatile(insn ".f64 %P0, %P1, %P2" : "=w"(r) : "w"(f64(n)), "w"(f64(m))); \
    return bits64(r);                                                              \
  }
#define ACCUMULATE(name, insn)                                                      \
  static uint32_t name##32(uint32_t d, uint32_t n, uint32_t m) {                    \
    float r = f32(d);                                                               \
    __asm__ volatile(insn ".f32 %0, %1, %2" : "+t"(r) : "t"(f32(n)), "t"(f32(m)));  \
    return bits32(r);                                                               \
  }                                                                                 \
  static uint64_t name##64(uint64_t d, uint64_t n, uint64_t m) {                    \
    double r = f64(d);                                                              \
    __asm__ volatile(insn ".f64 %P0, %P1, %P2" : "+w"(r) : "w"(f64(n)), "w"(f64(m))); \
    return bits64(r);                                                               \
  }

BINARY(add, "vadd")
BINARY(sub, "vsub")
BINARY(mul, "vmul")
BINARY(div, "vdiv")
BINARY(nmul, "vnmul")
ACCUMULATE(mla, "vmla")
ACCUMULATE(mls, "vmls")
ACCUMULATE(nmla, "vnmla")
ACCUMULATE(nmls, "vnmls")

static uint32_t sqrt32(uint32_t d, uint32_t n, uint32_t m) {
  float r;
  (void)d, (void)n;
  __asm__ volatile("vsqrt.f32 %0, %1" : "=t"(r) : "t"(f32(m)));
  return bits32(r);
}
static uint64_t sqrt64(uint64_t d, uint64_t n, uint64_t m) {
  double r;
  (void)d, (void)n;
  __asm__ volatile("vsqrt.f64 %P0, %P1" : "=w"(r) : "w"(f64(m)));
  return bits64(r);
}

struct Op {
  const char* name;
  uint32_t (*single)(uint32_t, uint32_t, uint32_t);
  uint64_t (*dbl)(uint64_t, uint64_t, uint64_t);
};
static const struct Op kOps[] = {
    {"vadd", add32, add64},   {"vsub", sub32, sub64},   {"vmul", mul32, mul64},     {"vdiv", div32, div64},
    {"vnmul", nmul32, nmul64}, {"vmla", mla32, mla64}, {"vmls", mls32, mls64},     {"vnmla", nmla32, nmla64},
    {"vnmls", nmls32, nmls64}, {"vsqrt", sqrt32, sqrt64},
};

// Values by name, single and double.
enum { Z, NZ, X, NX, X2, NX2, Y, HALF, MINN, NMINN, MINN15, TINY, DEN, INF, kValues };
static const uint32_t kSingle[kValues] = {
    0x00000000, 0x80000000, 0x3fc00000, 0xbfc00000, 0x40100000, 0xc0100000, 0x40400000,
    0x3f000000, 0x00800000, 0x80800000, 0x00c00000, 0x0d800000, 0x00000010, 0x7f800000,
};
static const uint64_t kDouble[kValues] = {
    0x0000000000000000ull, 0x8000000000000000ull, 0x3ff8000000000000ull, 0xbff8000000000000ull,
    0x4002000000000000ull, 0xc002000000000000ull, 0x4008000000000000ull, 0x3fe0000000000000ull,
    0x0010000000000000ull, 0x8010000000000000ull, 0x0018000000000000ull, 0x1000000000000000ull, 0x0000000000000001ull,
    0x7ff0000000000000ull,
};

// {d, n, m}: 1.5 and -1.5 (X, NX), 2.25 and -2.25 (X2, NX2: 1.5 * 1.5),
// 3, 0.5, the smallest normal, its negation and 1.5 times it, a value whose
// square underflows, a denormal, infinity.
static const unsigned char kCases[][3] = {
    {Z, X, NX},         // x + -x, x * -x
    {NZ, X, X},         // x - x; -0 - x * x
    {Z, NX, NX},        // -x - -x
    {Z, Z, Z},          // the zeros in every sign combination
    {NZ, Z, NZ},
    {Z, NZ, NZ},
    {NZ, NZ, Z},
    {X2, X, X},         // 2.25 - 1.5 * 1.5 and its negations
    {NX2, X, X},
    {NX2, NX, X},
    {Z, MINN15, MINN},  // a difference and a sum below the smallest normal:
    {Z, MINN15, NMINN}, // denormal, or flushed under FZ
    {Z, MINN, HALF},    // a product below the smallest normal
    {Z, TINY, TINY},    // a product that underflows to zero
    {X, TINY, TINY},    // 1.5 plus such a product
    {Z, Y, INF},        // 3 over infinity
    {NZ, NZ, Y},        // -0 over 3, -0 times 3
    {Z, DEN, Z},        // a denormal operand, flushed under FZ
    {DEN, X, Z},        // a denormal addend
};
#define CASES (sizeof kCases / sizeof kCases[0])

// Conversions between the precisions, of every value above and of doubles
// that narrow to a denormal, to zero (an underflow) or to an infinity.
static uint64_t widen(uint32_t m) {
  double r;
  __asm__ volatile("vcvt.f64.f32 %P0, %1" : "=w"(r) : "t"(f32(m)));
  return bits64(r);
}
static uint32_t narrow(uint64_t m) {
  float r;
  __asm__ volatile("vcvt.f32.f64 %0, %P1" : "=t"(r) : "w"(f64(m)));
  return bits32(r);
}
static const uint64_t kNarrowed[] = {
    0x37a16c262777579cull,  // 1e-40
    0xb58dee7a4ad4b81full,  // -1e-50
    0x36a0000000000000ull,  // 2^-149
    0x3810000000000000ull,  // 2^-126, the single smallest normal
    0x380fffffffffffffull,  // just below it
    0x7e37e43c8800759cull,  // 1e300
};

static void runConversions(uint32_t mode) {
  printf("  vcvt.f64.f32");
  for (unsigned i = 0; i < kValues; i++) {
    writeFpscr(mode);
    uint64_t r = widen(kSingle[i]);
    uint32_t f = readFpscr();
    printf(" %llx/%x", (unsigned long long)r, (unsigned)(f & 0x9f));
  }
  printf("\n  vcvt.f32.f64");
  for (unsigned i = 0; i < kValues + sizeof kNarrowed / sizeof kNarrowed[0]; i++) {
    writeFpscr(mode);
    uint32_t r = narrow(i < kValues ? kDouble[i] : kNarrowed[i - kValues]);
    uint32_t f = readFpscr();
    printf(" %x/%x", (unsigned)r, (unsigned)(f & 0x9f));
  }
  printf("\n");
}

static void runOp(const struct Op* op, uint32_t mode, int dp) {
  printf("  %-6s %s", op->name, dp ? "f64" : "f32");
  for (unsigned c = 0; c < CASES; c++) {
    const unsigned char* v = kCases[c];
    writeFpscr(mode);
    if (dp) {
      uint64_t r = op->dbl(kDouble[v[0]], kDouble[v[1]], kDouble[v[2]]);
      uint32_t f = readFpscr();
      printf(" %llx/%x", (unsigned long long)r, (unsigned)(f & 0x9f));
    } else {
      uint32_t r = op->single(kSingle[v[0]], kSingle[v[1]], kSingle[v[2]]);
      uint32_t f = readFpscr();
      printf(" %x/%x", (unsigned)r, (unsigned)(f & 0x9f));
    }
  }
  printf("\n");
}

int main(void) {
  uint32_t base = readFpscr() & ~0x0FFF009Fu;
  for (int pass = 0; pass < 2; pass++)
    for (uint32_t fz = 0; fz < 2; fz++)
      for (uint32_t dn = 0; dn < 2; dn++)
        for (uint32_t rmode = 0; rmode < 4; rmode++) {
          uint32_t mode = base | fz << 24 | dn << 25 | rmode << 22;
          printf("pass %d fz %u dn %u rmode %u\n", pass, (unsigned)fz, (unsigned)dn, (unsigned)rmode);
          for (unsigned i = 0; i < sizeof kOps / sizeof kOps[0]; i++)
            for (int dp = 0; dp < 2; dp++) runOp(&kOps[i], mode, dp);
          runConversions(mode);
        }
  writeFpscr(base);
  return 0;
}
