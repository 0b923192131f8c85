// The lowered units of neon_dump_cases.txt as golden text
// (tests/unit/golden/neon_<group>.txt; VELMORA_UPDATE_GOLDEN=1 rewrites
// them), with pool rows, SimdHelper and exit addresses by name: the node
// sequences that the conventions fix (source copies and swaps, D forms in
// temporaries, splits and join blocks, helper calls with or without the
// EAX, EDX and XMM saves, home-slot moves, pool operands).
#include <regex>

#include "tests/unit/neon_lowering_support.h"
#include "xlate/neon/simd_emit.h"
#include "xlate/neon/simd_helpers.h"

namespace {

using namespace neon_test;

#include "neon_dump_cases.h"

struct Named {
  const void* address;
  const char* name;
  u32 rows;
};

#define ROW(n) {n, #n, 1}
#define TABLE(n, k) {n, #n, k}
const Named kPoolNames[] = {
    ROW(SimdConstF32Int32LimitVec), ROW(SimdConstF64Int32MaxVec), ROW(SimdConstF64Two31Vec),
    ROW(SimdConstF64Two32Vec), ROW(SimdConstF32DefaultNaNVec), ROW(SimdConstZero), ROW(SimdConstAllOnes),
    TABLE(SimdConstShiftCounts, 10), ROW(SimdConstLowByteMask), ROW(SimdConstLowQwordMask),
    ROW(SimdConstHighQwordMask), ROW(SimdConstNibbleMask), ROW(SimdConstWordLowByteMask),
    ROW(SimdConstWordHighByteMask), ROW(SimdConstDwordLowWordMask), ROW(SimdConstDwordHighWordMask),
    ROW(SimdConstQwordLowDwordMask), ROW(SimdConstQwordHighDwordMask), ROW(SimdConstDeinterleave2Bytes),
    ROW(SimdConstDeinterleave2Words), ROW(SimdConstSwapBytesInWords), ROW(SimdConstDup8Bytes01),
    ROW(SimdConstDup8Bytes23), ROW(SimdConstNibbleLeadingZeros), ROW(SimdConstNibblePopCount),
    ROW(SimdConstByteSixteen), ROW(SimdConstTableControlBias), ROW(SimdConstReverseBytesInDwords), ROW(SimdConstReverseBytesInQwords),
    ROW(SimdConstVld3GatherLow), ROW(SimdConstVld3GatherHigh), ROW(SimdConstDeinterleave4Bytes),
    TABLE(SimdConstLaneMaxBySize, 4), TABLE(SimdConstSignBitBySize, 4), TABLE(SimdConstLaneMinimumBySize, 4),
    TABLE(SimdConstSplatByteRows, 8), TABLE(SimdConstSplatWordRows, 4), TABLE(SimdConstByteLowBitMasks, 9),
    TABLE(SimdConstByteHighBitMasks, 9), TABLE(SimdConstByteShlMasks, 9), TABLE(SimdConstByteShrMasks, 9),
    TABLE(SimdConstByteBitRows, 8), TABLE(SimdConstRoundHalves, 3), TABLE(SimdConstTableIndexLimits, 4),
    TABLE(SimdConstClzLimits, 3), TABLE(SimdConstOneBySize, 3), TABLE(SimdConstVld3ByteMasks, 6),
    TABLE(SimdConstVst3Scatter, 4), ROW(SimdConstF32GuardSmall), ROW(SimdConstF32GuardDenormal),
};
#undef ROW
#undef TABLE

#define HELPER(n) {(const void*)n, #n, 0}
const Named kHelperNames[] = {
    HELPER(simdVmulP8D), HELPER(simdVmulP8Q), HELPER(simdVmullP8), HELPER(simdVrecpeU32D),
    HELPER(simdVrecpeU32Q), HELPER(simdVrsqrteU32D), HELPER(simdVrsqrteU32Q), HELPER(simdVrsqrteF32D),
    HELPER(simdVrsqrteF32Q), HELPER(simdVrecpeF32D), HELPER(simdVrecpeF32Q), HELPER(simdVrecpsF32D),
    HELPER(simdVrecpsF32Q), HELPER(simdVrsqrtsF32D), HELPER(simdVrsqrtsF32Q), HELPER(simdVcvtHalfSingle),
    HELPER(simdVshlS16D), HELPER(simdVqshlU8Q), HELPER(simdVrshlS16D), HELPER(exitToRedispatch),
};
#undef HELPER

// Addresses in the text by name: pool rows as NAME or NAME+k (row k), the
// helper routines and the exit to the run loop by name (their addresses
// move with every link).
std::string symbolic(const std::string& text) {
  std::regex hex("0x([0-9a-f]+)");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), hex);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    u32 v = (u32)std::stoul((*it)[1].str(), nullptr, 16);
    std::string name;
    for (const Named& n : kPoolNames) {
      u32 a = (u32)(uptr)n.address;
      if (v >= a && v < a + 16 * n.rows && (v - a) % 16 == 0) {
        name = n.name;
        if (n.rows > 1) name += "+" + std::to_string((v - a) / 16);
      }
    }
    for (const Named& n : kHelperNames)
      if (v == (u32)(uptr)n.address) name = n.name;
    if (name.empty()) continue;
    out += text.substr(last, it->position() - last) + name;
    last = it->position() + it->length();
  }
  return out + text.substr(last);
}

// The unit's blocks after the region block (the lowered block and those
// that its splits made).
std::string loweredBlocks() {
  std::string s = dumpText([](IrText* t, void*) { dumpIrBlockList(t); }, nullptr);
  size_t at = s.find("block 1 ");
  return at == std::string::npos ? s : s.substr(at);
}

std::string lowerCase(const NeonCase& c) {
  std::string options = c.options;
  bool thumb = options.find("thumb") != std::string::npos;
  bool dead = options.find("dead") != std::string::npos;
  bool large = options.find("large") != std::string::npos;
  simdSse41Choice = options.find("sse41") != std::string::npos ? 1 : 0;
  Operands op(1);
  Start st = randomStart(op);
  TranslatorThreadState* ts = testTranslatorState();
  u32 word = thumb ? c.thumb : c.arm;
  GuestInsn* insn = fetchCaseInsn(ts, st, word, thumb);
  if (!insn || insn->decodeClass != 32) return "refused by the translator's decoding\n";
  IrBlock* out = loweringBlock(ts, 0x0000C101, dead ? 0 : 0xF, large);  // N, Z, C, V in EFLAGS only
  lowerSimd(insn, out);
  return symbolic(loweredBlocks());
}

TEST(NeonDump, LoweredUnits) {
  interp_harness::prepareHarness();
  std::map<std::string, std::string> byGroup;
  for (const NeonCase& c : kNeonDumpCases) {
    std::string& text = byGroup[c.group];
    text += std::string("== ") + c.text + (c.options[0] ? std::string(" ; ") + c.options : "") + "\n";
    text += lowerCase(c) + "\n";
  }
  simdSse41Choice = -1;
  for (const auto& g : byGroup) expectGolden("neon_" + g.first, g.second);
}

}  // namespace
