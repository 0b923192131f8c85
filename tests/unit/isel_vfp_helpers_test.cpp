// The VFP routines that translated code calls: the fixed-point and
// half-precision conversions and the scalar redo, run on the calling
// thread's guest state under its MXCSR image as translated code runs them.
// Concrete tables for the edge values, then random registers, forms,
// values and FPSCR settings against the interpreter's own execution of the
// same instruction.
#include <random>

#include "interp/decode/decode_tables.h"
#include "interp/vfp.h"
#include "tests/unit/test_support.h"
#include "xlate/isel/vfp_helpers.h"
#include "gtest/gtest.h"

namespace {

// What the routine leaves behind, copied out before the state is rewound for the interpreter's
// run. It holds the whole D bank rather than one result, so a write to a wrong register shows up
// too.
struct Outcome {
  u64 d[32];
  u32 fpscr;
};

// The rounding mode and sticky exception flags live in the host's MXCSR, which outlasts a test.
// The fixture saves that register first and puts it back in TearDown, so a case that rounds toward
// zero cannot affect the tests that run after it.
class VfpHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    block = testAttachThread();
    s = &block->cpu;
    savedMxcsr = readHostMxcsr();
  }
  void TearDown() override { loadHostMxcsr(savedMxcsr); }

  // The guest state with an FPSCR value, the host MXCSR holding its image.
  void setFpscr(u32 fpscr) {
    // The fields go first: the next line loads the image from the state they were written to.
    writeFpscrFields(s, fpscr);
    loadHostMxcsr(s->mxcsrImage);
  }
  // Reads the live MXCSR, not the stored image, because flags raised by host arithmetic since
  // setFpscr are in the register.
  u32 fpscr() { return composeFpscr(s, readHostMxcsr()); }
  // The D bank as 32-bit words, so words()[n] is Sn for n below 32. The host is little-endian: S4
  // is the low half of D2 and S5 the high half.
  u32* words() { return (u32*)(void*)s->d; }

  ThreadBlock* block;
  GuestCpuState* s;
  u32 savedMxcsr;
};

// VCVT between F32 (sf 0) or F64 (sf 1) and fixed point; op 1 to fixed.
u32 fixedWord(u32 op, u32 isUnsigned, u32 sx, u32 sf, u32 imm5) {
  // imm5 is the operand size minus the number of fraction bits. Its lowest bit goes to bit 5 and
  // the rest to bits 3-0: S32 with 1 fraction bit gives 31, so bit 5 is set and the low field is
  // 15. The destination field stays zero for the caller to fill in.
  return 0xEEBA0A40u | op << 18 | isUnsigned << 16 | sf << 8 | sx << 7 | (imm5 & 1) << 5 | (imm5 >> 1);
}

struct FixedCase {
  u32 fpscr, word, value, expect, flags;  // flags: the FPSCR's IOC and IXC after
  const char* what;
};

// Bits 23-22 hold the rounding mode: 3 is toward zero, 1 toward plus infinity.
const u32 kRZ = 0x00C00000, kRP = 0x00400000;
const u32 kIOC = 1, kIXC = 0x10;

// To fixed multiplies by 2^fraction, truncates and saturates: 1.5 * 65536 is 0x18000, and 300.0 *
// 256 = 76800 exceeds 65535, giving 0xFFFF. Narrow signed results are sign-extended, hence
// 0xFFFF8000. A saturated result raises IOC without IXC.
const FixedCase kFixedCases[] = {
    {0, fixedWord(1, 0, 1, 0, 32 - 16), 0x3FC00000, 0x00018000, 0, "S32 #16 of 1.5"},
    {0, fixedWord(1, 0, 1, 0, 32 - 16), 0xBFC00000, 0xFFFE8000, 0, "S32 #16 of -1.5"},
    {0, fixedWord(1, 0, 1, 0, 32 - 16), 0x7FC00000, 0, kIOC, "S32 #16 of a NaN: 0 and IOC"},
    {0, fixedWord(1, 0, 1, 0, 32 - 16), 0x7F800000, 0x7FFFFFFF, kIOC, "S32 #16 of +inf saturates with IOC"},
    {0, fixedWord(1, 0, 1, 0, 32 - 16), 0xFF800000, 0x80000000, kIOC, "S32 #16 of -inf"},
    {0, fixedWord(1, 0, 1, 0, 32 - 16), 0x47000000, 0x7FFFFFFF, kIOC, "S32 #16 of 32768.0"},
    {0, fixedWord(1, 0, 1, 0, 32 - 16), 0x3F800001, 0x00010000, kIXC, "S32 #16 of 1.0000001: inexact"},
    {kRP, fixedWord(1, 0, 1, 0, 32 - 16), 0x3F800001, 0x00010000, kIXC, "to fixed rounds toward zero in RP"},
    {0, fixedWord(1, 1, 0, 0, 16 - 8), 0xBF800000, 0, kIOC, "U16 #8 of -1.0"},
    {0, fixedWord(1, 1, 0, 0, 16 - 8), 0x43960000, 0x0000FFFF, kIOC, "U16 #8 of 300.0"},
    {0, fixedWord(1, 0, 0, 0, 16 - 1), 0xC71C4000, 0xFFFF8000, kIOC, "S16 #1 of -40000.0"},
    {0, fixedWord(0, 0, 0, 0, 16 - 4), 0x1234FFF0, 0xBF800000, 0, "F32.S16 #4 ignores the upper half"},
    {0, fixedWord(0, 0, 1, 0, 32 - 1), 0x7FFFFFFF, 0x4E800000, kIXC, "F32.S32 #1 rounds to nearest"},
    {kRZ, fixedWord(0, 0, 1, 0, 32 - 1), 0x7FFFFFFF, 0x4E800000, kIXC, "... also under RZ"},
    {kRP, fixedWord(0, 1, 1, 0, 32 - 8), 0xFFFFFFFF, 0x4B800000, kIXC, "F32.U32 #8 under RP still to nearest"},
};

TEST_F(VfpHelpersTest, FixedPointSingleTable) {
  for (const FixedCase& c : kFixedCases) {
    setFpscr(c.fpscr);
    // The conversion works in place: S5 is both source and destination.
    words()[5] = c.value;
    words()[4] = 0x5A5A5A5A;
    vfpCvtFixedSingle(5, c.word);
    EXPECT_EQ(words()[5], c.expect) << c.what;
    EXPECT_EQ(words()[4], 0x5A5A5A5Au) << c.what << ": the other half of D2";
    EXPECT_EQ(fpscr() & (kIOC | kIXC), c.flags) << c.what;
  }
}

TEST_F(VfpHelpersTest, FixedPointDoubleExtendsTo64Bits) {
  setFpscr(0);
  s->d[7] = 0xBFF8000000000000ull;  // -1.5
  // -1.5 * 65536 is -98304, which is 0xFFFE8000 in 32 bits; the D register receives it
  // sign-extended to 64.
  vfpCvtFixedDouble(7, fixedWord(1, 0, 1, 1, 32 - 16));
  EXPECT_EQ(s->d[7], 0xFFFFFFFFFFFE8000ull);
  s->d[30] = 0x40F0000000000000ull;  // 65536.0
  // Without fraction bits 65536.0 is one above the U16 maximum, so it saturates to 0xFFFF,
  // zero-extended, and raises IOC.
  vfpCvtFixedDouble(30, fixedWord(1, 1, 0, 1, 16 - 0));
  EXPECT_EQ(s->d[30], 0x000000000000FFFFull);
  EXPECT_EQ(fpscr() & kIOC, kIOC);
}

// shift is 16 for the top half and 0 for the bottom half of whichever register holds the
// half-precision value: the destination when toHalf is set, otherwise the source. dest is the
// destination's content beforehand, which shows whether its other half survives.
struct HalfCase {
  u32 fpscr, toHalf, shift, source, dest, expect;
  const char* what;
};

const u32 kDN = 0x02000000, kAHP = 0x04000000;

// A NaN keeps the top ten fraction bits: 0x412345 >> 13 is 0x209, giving 0x7E09. In the other
// direction 0x7D00 has fraction 0x100, shifted to 0x200000, and the quiet bit makes it 0x7FE00000.
// In the alternative format 0x7C00 is 2^16, or 65536.0.
const HalfCase kHalfCases[] = {
    {0, 1, 16, 0x3F800000, 0x12345678, 0x3C005678, "VCVTT.F16.F32 of 1.0 keeps the bottom half"},
    {0, 1, 0, 0x3F800000, 0x12345678, 0x12343C00, "VCVTB.F16.F32 of 1.0 keeps the top half"},
    {0, 1, 0, 0x7FC12345, 0, 0x7E09, "a NaN keeps its payload"},
    {kDN, 1, 0, 0x7FC12345, 0, 0x7E00, "the default NaN under DN"},
    {0, 1, 0, 0x3F801001, 0, 0x3C01, "rounds to nearest"},
    {kRZ, 1, 0, 0x3F801001, 0, 0x3C00, "rounds toward zero"},
    {kRZ, 1, 0, 0x47800000, 0, 0x7BFF, "65536.0 toward zero: the largest half"},
    {kRP, 1, 0, 0xC7800000, 0, 0xFBFF, "-65536.0 toward +inf"},
    {kRP, 1, 0, 0x00000001, 0, 0x0001, "a single denormal toward +inf: the smallest half denormal"},
    {kAHP, 1, 0, 0x7F800000, 0, 0x7FFF, "infinity in the alternative format"},
    {0, 0, 0, 0x00007D00, 0, 0x7FE00000, "a signalling half NaN, quieted"},
    {kDN, 0, 0, 0x00007D00, 0, 0x7FC00000, "... the default NaN under DN"},
    {0, 0, 0, 0x00000001, 0, 0x33800000, "the smallest half denormal"},
    {0, 0, 16, 0x3C001234, 0, 0x3F800000, "VCVTT.F32.F16 reads the top half"},
    {kAHP, 0, 0, 0x00007C00, 0, 0x47800000, "exponent 31 is a number in the alternative format"},
};

TEST_F(VfpHelpersTest, HalfPrecisionTable) {
  for (const HalfCase& c : kHalfCases) {
    setFpscr(c.fpscr);
    words()[3] = c.source;
    words()[9] = c.dest;
    if (c.toHalf)
      vfpCvtSingleToHalf(3, 9, c.shift);
    else
      vfpCvtHalfToSingle(3, 9, c.shift);
    EXPECT_EQ(words()[9], c.expect) << c.what;
  }
}

// Random values with the special ones over-represented.
u64 randomDouble(std::mt19937& rng) {
  // Besides zeros, infinities, NaNs and the smallest denormal and normal, these are the edges of
  // 32-bit conversion: 2^31 - 1, 2^31, 2^32 - 1 and -2^31.
  static const u64 kSpecial[] = {0, 0x8000000000000000ull, 0x7FF0000000000000ull, 0xFFF0000000000000ull,
                                 0x7FF8000000000001ull, 0x7FF0000000000001ull, 0x0000000000000001ull,
                                 0x0010000000000000ull, 0x41DFFFFFFFC00000ull, 0x41E0000000000000ull,
                                 0x41EFFFFFFFE00000ull, 0xC1E0000000000000ull, 0x3FE0000000000000ull};
  u32 pick = rng() % 4;
  if (pick == 0) return kSpecial[rng() % (sizeof kSpecial / sizeof kSpecial[0])];
  u64 sign = (u64)(rng() & 1) << 63;
  // One draw in four has an exponent from -20 to 39, where fixed-point results are neither all
  // zero nor all saturated; half of the draws take any exponent, including those of denormals and
  // NaNs.
  u64 exp = pick == 1 ? 1023 - 20 + rng() % 60 : rng() % 2048;
  return sign | exp << 52 | (((u64)rng() << 32 | rng()) & 0x000FFFFFFFFFFFFFull);
}
u32 randomSingle(std::mt19937& rng) {
  static const u32 kSpecial[] = {0, 0x80000000, 0x7F800000, 0xFF800000, 0x7FC00001, 0x7F800001,
                                 0x00000001, 0x00800000, 0x4EFFFFFF, 0x4F000000, 0x3F000000, 0xBF000000};
  u32 pick = rng() % 4;
  if (pick == 0) return kSpecial[rng() % (sizeof kSpecial / sizeof kSpecial[0])];
  u32 sign = (rng() & 1) << 31;
  u32 exp = pick == 1 ? 127 - 20 + rng() % 60 : rng() % 256;
  return sign | exp << 23 | (rng() & 0x7FFFFF);
}
u32 randomFpscr(std::mt19937& rng) {
  // RMode, FZ, DN, AHP, cumulative flags; LEN and STRIDE too (the
  // conversions ignore them).
  return (rng() & 0x07C0009F) | (rng() % 8) << 16 | (rng() % 2) << 20;
}

// Runs one instruction both ways from the same state: the routine (run)
// and the interpreter's execution of the word that names the register
// (word, opcode id).
template <typename Run>
void expectSameAsInterpreter(GuestCpuState* s, u32 id, u32 word, Run run, const char* what, u32 seed) {
  // The guest state and the host MXCSR are saved separately, and both are restored before the
  // interpreter runs. Otherwise it would start with the routine's results and sticky flags.
  GuestCpuState before = *s;
  u32 mx = readHostMxcsr();
  run();
  Outcome routine;
  memcpy(routine.d, s->d, sizeof routine.d);
  routine.fpscr = composeFpscr(s, readHostMxcsr());
  *s = before;
  loadHostMxcsr(mx);
  vfpExecute(0x8000, id, &DecodeInfoTable[id], word, nullptr, s);
  // A failed ASSERT returns from this helper only; the calling loop goes on to its next case.
  for (u32 r = 0; r < 32; r++) ASSERT_EQ(routine.d[r], s->d[r]) << what << " D" << r << " seed " << seed;
  ASSERT_EQ(routine.fpscr, composeFpscr(s, readHostMxcsr())) << what << " seed " << seed;
}

TEST_F(VfpHelpersTest, FixedPointMatchesTheInterpreter) {
  std::mt19937 rng(117);
  for (u32 i = 0; i < 4000; i++) {
    // Each case has a generator of its own, so the seed printed on failure reproduces that case
    // without the ones before it.
    u32 seed = rng();
    std::mt19937 r(seed);
    setFpscr(randomFpscr(r));
    for (u32 k = 0; k < 32; k++) s->d[k] = randomDouble(r);
    // Singles overwrite words at steps of 2 to 4, so the bank mixes whole doubles, singles and
    // doubles with one half replaced.
    for (u32 k = 0; k < 64; k += 2 + r() % 3) words()[k] = randomSingle(r);
    u32 sf = r() & 1, op = r() & 1, isUnsigned = r() & 1, sx = r() & 1;
    u32 size = sx ? 32 : 16;
    u32 imm5 = r() % (size + 1);
    u32 word = fixedWord(op, isUnsigned, sx, sf, imm5);
    u32 reg = r() % 32;
    // A D number puts its low four bits in bits 15-12 and its top bit in bit 22; an S number puts
    // its upper four there and its lowest bit in bit 22. Register 17 is thus field 1 as D17 but
    // field 8 as S17, with bit 22 set in both.
    u32 named = sf ? ((word & ~0x0040F000u) | (reg & 15) << 12 | (reg >> 4) << 22)
                   : ((word & ~0x0040F000u) | (reg >> 1) << 12 | (reg & 1) << 22);
    // The routine takes the register from its argument: give it a word
    // whose register field names another one.
    u32 other = named ^ 0x00005000u;
    expectSameAsInterpreter(
        s, 391, named, [&] { sf ? vfpCvtFixedDouble(reg, other) : vfpCvtFixedSingle(reg, other); }, "fixed", seed);
  }
}

TEST_F(VfpHelpersTest, HalfPrecisionMatchesTheInterpreter) {
  std::mt19937 rng(1170);
  for (u32 i = 0; i < 4000; i++) {
    u32 seed = rng();
    std::mt19937 r(seed);
    setFpscr(randomFpscr(r));
    for (u32 k = 0; k < 32; k++) s->d[k] = randomDouble(r);
    // m and d may be equal, which also covers converting a register onto itself.
    u32 m = r() % 32, d = r() % 32, top = r() & 1, toHalf = r() & 1;
    words()[m] = toHalf ? randomSingle(r) : (u32)r();
    u32 word = 0x0EB20A40u | toHalf << 16 | top << 7 | (d >> 1) << 12 | (d & 1) << 22 | (m >> 1) | (m & 1) << 5;
    expectSameAsInterpreter(
        s, top ? 384 : 383, word,
        [&] { toHalf ? vfpCvtSingleToHalf(m, d, top ? 16 : 0) : vfpCvtHalfToSingle(m, d, top ? 16 : 0); }, "half",
        seed);
  }
}

TEST_F(VfpHelpersTest, RedoIsOneScalarElementWhateverTheVectorLength) {
  // VADD.F32 S8, S16, S24 with LEN 4: the routine computes S8 alone.
  setFpscr(0x00030000);
  // With all inputs 1.0, a computed element becomes 2.0 and an untouched one stays 1.0, so S9
  // tells whether the routine went on to a second element.
  for (u32 k = 0; k < 32; k++) words()[k] = 0x3F800000;  // 1.0
  vfpRedoScalar(373, 0xEE384A0Cu, 0x8000);
  EXPECT_EQ(words()[8], 0x40000000u);
  EXPECT_EQ(words()[9], 0x3F800000u);
  // The field holds the length minus one, so 3 is LEN 4: the guest's vector length must still be
  // in place after the call.
  EXPECT_EQ(s->fpLen, 3u);
  // A NaN result picks the first signalling NaN operand in the
  // instruction's order, quieted.
  words()[16] = 0x7F800001;
  // Both operands now signal with different payloads. S16 comes first and yields 0x7FC00001;
  // picking S24 would yield 0x7FE00000.
  words()[24] = 0x7FA00000;
  vfpRedoScalar(373, 0xEE384A0Cu, 0x8000);
  EXPECT_EQ(words()[8], 0x7FC00001u);
}

}  // namespace
