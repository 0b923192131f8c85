// The cumulative exception flags of Advanced SIMD lanes (neon_flags), which
// the interpreter and the translator's helper routines share, on the edge
// cases the random differential runs seldom reach: ties, exact
// cancellation, tininess before rounding, overflow, flushed inputs, NaNs of
// both kinds and the saturating conversions.
#include <gtest/gtest.h>

#include "runtime/fpscr.h"
#include "simd/neon_float_flags.h"

namespace {

using namespace neon_flags;

// Two pairs of these share a routine: kAdd and kSub both run add(), kStep and kSqrtStep both run
// reciprocalStep(), told apart by a bool argument.
enum Op : u32 { kAdd, kSub, kMul, kMla, kStep, kSqrtStep };

// Operands and result are raw single-precision bit patterns, so signed zeros and NaN payloads are
// compared exactly. Field c is read for kMla alone, where a is the accumulator and b and c are the
// factors.
struct ArithCase {
  const char* what;
  Op op;
  u32 a, b, c;
  u32 result, flags;
};

// The tiny-product rows fix when underflow is decided. 0x3F7FFFFE is 1 - 2^-23 and 0x00800001 is
// 2^-126 * (1 + 2^-23), so the exact product is 2^-126 * (1 - 2^-46). Rounding would lift it to
// the smallest normal, but it is tiny before rounding, so the result is zero with kUFC and without
// kIXC.
const ArithCase kArith[] = {
    {"1 + 2^-24 ties to even", kAdd, 0x3F800000, 0x33800000, 0, 0x3F800000, kIXC},
    {"x - x is +0 and exact", kSub, 0x40490FDB, 0x40490FDB, 0, 0x00000000, 0},
    {"-0 + -0 keeps the sign", kAdd, 0x80000000, 0x80000000, 0, 0x80000000, 0},
    {"a denormal input is flushed", kAdd, 0x00000001, 0x3F800000, 0, 0x3F800000, kIDC},
    {"exact tiny difference is flushed", kSub, 0x00800001, 0x00800000, 0, 0x00000000, kUFC},
    {"infinity minus infinity", kAdd, 0x7F800000, 0xFF800000, 0, kDefaultNaN, kIOC},
    {"signalling NaN", kAdd, 0x7F800001, 0x3F800000, 0, kDefaultNaN, kIOC},
    {"quiet NaN", kAdd, 0x7FC00001, 0x3F800000, 0, kDefaultNaN, 0},
    {"NaN beside a denormal", kAdd, 0x7FC00000, 0x80000010, 0, kDefaultNaN, kIDC},
    {"overflow", kAdd, 0x7F7FFFFF, 0x7F7FFFFF, 0, 0x7F800000, kOFC | kIXC},
    {"far apart: the smaller only sticks", kAdd, 0x4B800000, 0x00800000, 0, 0x4B800000, kIXC},
    {"tiny before rounding, normal after", kMul, 0x3F7FFFFE, 0x00800001, 0, 0x00000000, kUFC},
    {"and of the other sign", kMul, 0x3F7FFFFE, 0x80800001, 0, 0x80000000, kUFC},
    {"a tiny product adds nothing to the accumulator", kMla, 0x00800001, 0x3F7FFFFE, 0x80800001, 0x00800001,
     kUFC},
    {"product far below the normal range", kMul, 0x0D800000, 0x8D800000, 0, 0x80000000, kUFC},
    {"zero times infinity", kMul, 0x00000000, 0xFF800000, 0, kDefaultNaN, kIOC},
    {"flushed denormal times infinity", kMul, 0x00000001, 0x7F800000, 0, kDefaultNaN, kIDC | kIOC},
    {"exact product", kMul, 0x40400000, 0x40800000, 0, 0x41400000, 0},
    {"product then sum, each rounded", kMla, 0x3F800000, 0x3F800001, 0x3F800001, 0x40000001, kIXC},
    {"accumulator signalling NaN", kMla, 0x7FA00000, 0x3F800000, 0x3F800000, kDefaultNaN, kIOC},
    {"step: infinity times zero gives 2", kStep, 0x7F800000, 0x80000000, 0, 0x40000000, 0},
    {"step: a flushed denormal times infinity", kStep, 0x00000001, 0x7F800000, 0, 0x40000000, kIDC},
    {"square-root step halves exactly", kSqrtStep, 0x3F800000, 0x3F800000, 0, 0x3F800000, 0},
};

// The flags are compared for equality, so a flag raised without cause fails a case just as a
// missing one does.
TEST(NeonFlags, ArithmeticLanes) {
  for (const ArithCase& c : kArith) {
    u32 flags = 0, r = 0;
    switch (c.op) {
      case kAdd: r = add(c.a, c.b, false, &flags); break;
      case kSub: r = add(c.a, c.b, true, &flags); break;
      case kMul: r = multiply(c.a, c.b, &flags); break;
      // The accumulator goes first. With a = 1 and both factors 1 + 2^-23, the product rounds to 1
      // + 2^-22, which raises kIXC, and the sum 2 + 2^-22 is then exact: 0x40000001.
      case kMla: r = multiplyAccumulate(c.a, c.b, c.c, false, &flags); break;
      case kStep: r = reciprocalStep(c.a, c.b, false, &flags); break;
      case kSqrtStep: r = reciprocalStep(c.a, c.b, true, &flags); break;
    }
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(flags, c.flags) << c.what;
  }
}

// Both directions of conversion use this type. For toFixed x is a single's bit pattern and result
// an integer; for fromFixed it is the other way round. fbits is the number of fraction bits in the
// fixed-point value.
struct ConvertCase {
  const char* what;
  u32 x, fbits;
  bool isUnsigned;
  u32 result, flags;
};

const ConvertCase kToFixed[] = {
    {"-0.5 to unsigned rounds to 0", 0xBF000000, 0, true, 0, kIXC},
    {"-1.5 to unsigned is out of range", 0xBFC00000, 0, true, 0, kIOC},
    {"2^31 to signed saturates", 0x4F000000, 0, false, 0x7FFFFFFF, kIOC},
    {"-2^31 to signed is exact", 0xCF000000, 0, false, 0x80000000, 0},
    {"2^32 to unsigned saturates", 0x4F800000, 0, true, 0xFFFFFFFF, kIOC},
    {"NaN gives 0", 0x7FC00000, 0, false, 0, kIOC},
    {"-infinity to signed", 0xFF800000, 0, false, 0x80000000, kIOC},
    {"1.5 with one fraction bit", 0x3FC00000, 1, false, 3, 0},
    {"a flushed denormal", 0x00400000, 8, false, 0, kIDC},
    {"2^-40 with 32 fraction bits", 0x2B800000, 32, true, 0, kIXC},
};

TEST(NeonFlags, ConversionsToFixedPoint) {
  for (const ConvertCase& c : kToFixed) {
    u32 flags = 0;
    EXPECT_EQ(toFixed(c.x, c.fbits, c.isUnsigned, &flags), c.result) << c.what;
    EXPECT_EQ(flags, c.flags) << c.what;
  }
}

TEST(NeonFlags, ConversionsFromFixedPoint) {
  // Here x is the integer. The bits 0xFFFFFFFF stand for 2^32 - 1 or for -1 depending on
  // isUnsigned; the first needs 32 significant bits and rounds up to 2^32, the second fits
  // exactly. With 32 fraction bits, 1 means 2^-32, or 0x2F800000.
  const ConvertCase kCases[] = {
      {"2^32 - 1 rounds up", 0xFFFFFFFF, 0, true, 0x4F800000, kIXC},
      {"-1 signed is exact", 0xFFFFFFFF, 0, false, 0xBF800000, 0},
      {"2^24 + 1 ties to even", 0x01000001, 0, false, 0x4B800000, kIXC},
      {"1 with 32 fraction bits", 0x00000001, 32, true, 0x2F800000, 0},
  };
  for (const ConvertCase& c : kCases) {
    u32 flags = 0;
    EXPECT_EQ(fromFixed(c.x, c.fbits, c.isUnsigned, &flags), c.result) << c.what;
    EXPECT_EQ(flags, c.flags) << c.what;
  }
}

TEST(NeonFlags, SingleToHalf) {
  struct HalfCase {
    const char* what;
    u32 x, ahp, result, flags;
  };
  // Inputs that are single denormals are flushed, but half denormals are kept as results, and kUFC
  // needs a result that is both tiny and inexact. 65520 lies midway between 65504, the largest
  // half, and 65536, so the tie goes up and overflows. 0x387FF000 is 2^-14 * (1 - 2^-12), or
  // 1023.75 units of 2^-24, which rounds to 1024 units, 0x0400.
  const HalfCase kCases[] = {
      {"the largest half is exact", 0x477FE000, 0, 0x7BFF, 0},
      {"65520 overflows", 0x477FF000, 0, 0x7C00, kOFC | kIXC},
      {"the alternative format has no infinity", 0x7F800000, 1, 0x7FFF, kIOC},
      {"and no NaN", 0x7FC00000, 1, 0x0000, kIOC},
      {"a quiet NaN", 0xFFC00000, 0, 0x7E00, 0},
      {"2^-25 ties to zero below the normal range", 0x33000000, 0, 0x0000, kUFC | kIXC},
      {"2^-24 is the smallest denormal, exact", 0x33800000, 0, 0x0001, 0},
      {"a single denormal is flushed first", 0x80000001, 0, 0x8000, kIDC},
      {"rounding up to the smallest normal is still tiny", 0x387FF000, 0, 0x0400, kUFC | kIXC},
  };
  for (const HalfCase& c : kCases) {
    u32 flags = 0;
    EXPECT_EQ(toHalf(c.x, c.ahp, &flags), c.result) << c.what;
    EXPECT_EQ(flags, c.flags) << c.what;
  }
}

TEST(NeonFlags, HalfToSingle) {
  struct HalfCase {
    const char* what;
    u32 h, ahp, result, flags;
  };
  // Half denormals are not flushed on the way in: 0x0001 becomes 2^-24 with no flag. With ahp set,
  // exponent 31 is an ordinary exponent, so 0xFFFF is -131008 rather than a NaN.
  const HalfCase kCases[] = {
      {"the smallest half denormal is a normal single", 0x0001, 0, 0x33800000, 0},
      {"the largest half denormal", 0x03FF, 0, 0x387FC000, 0},
      {"-0", 0x8000, 0, 0x80000000, 0},
      {"infinity", 0x7C00, 0, 0x7F800000, 0},
      {"a quiet NaN gives the default NaN", 0xFE00, 0, 0x7FC00000, 0},
      {"a signalling NaN raises IOC", 0x7C01, 0, 0x7FC00000, kIOC},
      {"the alternative format: exponent 31 is 2^16", 0x7C00, 1, 0x47800000, 0},
      {"and its largest value", 0xFFFF, 1, 0xC7FFE000, 0},
  };
  for (const HalfCase& c : kCases) {
    u32 flags = 0;
    EXPECT_EQ(fromHalf(c.h, c.ahp, &flags), c.result) << c.what;
    EXPECT_EQ(flags, c.flags) << c.what;
  }
}

TEST(NeonFlags, MxcsrFlagMap) {
  // Each cumulative flag alone, there and back; IDC has no MXCSR flag.
  const u32 kPairs[][2] = {{kIOC, 0x01}, {kDZC, 0x04}, {kOFC, 0x08}, {kUFC, 0x10}, {kIXC, 0x20}, {kIDC, 0}};
  for (const auto& p : kPairs) {
    EXPECT_EQ(mxcsrFlagsOf(p[0]), p[1]) << std::hex << p[0];
    // kIDC pairs with 0, which names no MXCSR bit, so there is nothing to map back for it.
    if (p[1]) EXPECT_EQ(fpscrFlagsOf(p[1]), p[0]) << std::hex << p[1];
  }
  // DE (0x02) and the control bits of MXCSR are no FPSCR flags.
  EXPECT_EQ(fpscrFlagsOf(0xFFC2), 0u);
}

TEST(NeonFlags, EstimatesAndCompares) {
  struct FlagCase {
    const char* what;
    u32 flags, expected;
  };
  // One slot for each call, all starting at zero, so that the flags of one call can't hide or
  // supply those of another.
  u32 f[12] = {};
  reciprocalEstimateFlags(0x80000000, &f[0]);
  reciprocalEstimateFlags(0x00000001, &f[1]);
  // The exact reciprocal, 2^-126, is still a normal number, yet underflow is expected here, so the
  // limit lies at this input and not above it.
  reciprocalEstimateFlags(0x7E800000, &f[2]);
  reciprocalEstimateFlags(0x7F800000, &f[3]);
  reciprocalSqrtEstimateFlags(0xBF800000, &f[4]);
  reciprocalSqrtEstimateFlags(0xFF800000, &f[5]);
  reciprocalSqrtEstimateFlags(0x7F800001, &f[6]);
  // The bool selects the equality compare, which lets quiet NaNs pass; with false an ordered
  // compare is meant and any NaN is invalid.
  compareFlags(0x7FC00000, 0x3F800000, true, &f[7]);
  compareFlags(0x7FC00000, 0x3F800000, false, &f[8]);
  compareFlags(0x7F800001, 0x3F800000, true, &f[9]);
  // The quiet NaN decides the result but must not hide the denormal beside it, which still reports
  // kIDC.
  minMaxFlags(0x7FC00000, 0x00000002, &f[10]);
  fromHalf(0x7C01, 0, &f[11]);
  // The table copies the values of f, so it has to stand after the calls above.
  const FlagCase kCases[] = {
      {"reciprocal of -0", f[0], kDZC},
      {"reciprocal of a flushed denormal", f[1], kIDC | kDZC},
      {"reciprocal of 2^126 underflows", f[2], kUFC},
      {"reciprocal of infinity", f[3], 0},
      {"square root of -1", f[4], kIOC},
      {"square root of -infinity", f[5], kIOC},
      {"square root of a signalling NaN", f[6], kIOC},
      {"VCEQ is quiet", f[7], 0},
      {"VCGE signals on a quiet NaN", f[8], kIOC},
      {"VCEQ of a signalling NaN", f[9], kIOC},
      {"VMAX of a quiet NaN and a denormal", f[10], kIDC},
      {"half-precision signalling NaN", f[11], kIOC},
  };
  for (const FlagCase& c : kCases) EXPECT_EQ(c.flags, c.expected) << c.what;
}

}  // namespace
