// Library-call replacements against the guest's own routines: the libgcc
// division, soft-float, compare, conversion and shift routines (linked at a
// fixed address in the guest code area, fixtures/libcall_routines.c) are
// entered in the LibCallAddressMap, and a call of each runs once
// interpreted (the routine itself runs) and once translated (the call is
// replaced by inline code, with the routine kept for NaN, infinite and
// other operands the inline code leaves to it). The results must be the
// same for operands from fixed seeds with the special values, under every
// FPSCR rounding mode and flush-to-zero (which the soft-float routines do
// not read), and the FPSCR must stay as it was.
#include <fstream>
#include <random>
#include <sstream>

#include "backend/backend.h"
#include "runtime/pc_sets.h"
#include "tests/unit/interp_harness.h"
#include "xlate/translate_entry.h"

using namespace interp_harness;

namespace {

constexpr u32 kRoutinesBase = 0x30008000;

// What a routine gives back: r0, r0 and r1, or the flags (with r0-r3 kept).
enum Result : u32 { kR0, kR0R1, kFlags };
// Its operands: two words, a float and a float, two doubles, a double, a
// 64-bit integer, a 64-bit value and a shift count.
enum Operands : u32 { kInts, kNonZeroDivisor, kFloats, kDoubles, kDouble, kFloat, kInt, kLong, kShift };

struct Routine {
  const char* name;
  Operands operands;
  Result result;
};

const Routine kRoutines[] = {
    {"__aeabi_uidiv", kNonZeroDivisor, kR0},   {"__aeabi_uidivmod", kNonZeroDivisor, kR0R1},
    {"__aeabi_idiv", kNonZeroDivisor, kR0},    {"__aeabi_idivmod", kNonZeroDivisor, kR0R1},
    {"__aeabi_fadd", kFloats, kR0},            {"__aeabi_fsub", kFloats, kR0},
    {"__aeabi_frsub", kFloats, kR0},           {"__aeabi_fmul", kFloats, kR0},
    {"__aeabi_fdiv", kFloats, kR0},            {"__aeabi_f2d", kFloat, kR0R1},
    {"__aeabi_dadd", kDoubles, kR0R1},         {"__aeabi_dsub", kDoubles, kR0R1},
    {"__aeabi_drsub", kDoubles, kR0R1},        {"__aeabi_dmul", kDoubles, kR0R1},
    {"__aeabi_ddiv", kDoubles, kR0R1},         {"__aeabi_d2f", kDouble, kR0},
    {"__aeabi_i2d", kInt, kR0R1},              {"__aeabi_i2f", kInt, kR0},
    {"__aeabi_l2f", kLong, kR0},               {"__aeabi_l2d", kLong, kR0R1},
    {"__aeabi_cdcmpeq", kDoubles, kFlags},     {"__aeabi_cdcmple", kDoubles, kFlags},
    {"__aeabi_cdrcmple", kDoubles, kFlags},    {"__aeabi_cfcmpeq", kFloats, kFlags},
    {"__aeabi_cfcmple", kFloats, kFlags},      {"__aeabi_cfrcmple", kFloats, kFlags},
    {"__aeabi_dcmpeq", kDoubles, kR0},         {"__aeabi_dcmplt", kDoubles, kR0},
    {"__aeabi_dcmple", kDoubles, kR0},         {"__aeabi_dcmpge", kDoubles, kR0},
    {"__aeabi_dcmpgt", kDoubles, kR0},         {"__aeabi_dcmpun", kDoubles, kR0},
    {"__aeabi_fcmpeq", kFloats, kR0},          {"__aeabi_fcmplt", kFloats, kR0},
    {"__aeabi_fcmple", kFloats, kR0},          {"__aeabi_fcmpge", kFloats, kR0},
    {"__aeabi_fcmpgt", kFloats, kR0},          {"__aeabi_fcmpun", kFloats, kR0},
    {"__aeabi_llsl", kShift, kR0R1},           {"__aeabi_llsr", kShift, kR0R1},
};

const u32 kSpecialFloats[] = {0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x7F800000, 0xFF800000,
                              0x7FC00000, 0x7F800001, 0xFFC00123, 0x00000001, 0x807FFFFF, 0x00800000,
                              0x7F7FFFFF, 0x4B000001, 0x3EAAAAAB, 0x33800000};
const u64 kSpecialDoubles[] = {0, 0x8000000000000000ull, 0x3FF0000000000000ull, 0xBFF0000000000000ull,
                               0x7FF0000000000000ull, 0xFFF0000000000000ull, 0x7FF8000000000000ull,
                               0x7FF0000000000001ull, 0x0000000000000001ull, 0x800FFFFFFFFFFFFFull,
                               0x0010000000000000ull, 0x7FEFFFFFFFFFFFFFull, 0x3FD5555555555555ull,
                               0x4330000000000001ull, 0x3CA0000000000000ull, 0x47EFFFFFE0000000ull};
// FPSCR values: each rounding mode, with and without flush-to-zero and
// default NaN.
const u32 kFpscrs[] = {0x00000000, 0x00400000, 0x00800000, 0x00C00000, 0x01000000, 0x03C00000};

struct Routines {
  std::vector<u8> code;
  std::map<std::string, std::pair<u32, u32>> symbols;  // name: address, size
};

const Routines& routines() {
  static Routines r;
  if (!r.code.empty()) return r;
  std::ifstream bin(VELMORA_RUNNER_FIXTURES "/libcall_routines.bin", std::ios::binary);
  r.code.assign(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
  std::ifstream syms(VELMORA_RUNNER_FIXTURES "/libcall_routines.syms");
  std::string line;
  while (std::getline(syms, line)) {
    std::istringstream in(line);
    std::vector<std::string> f;
    std::string w;
    while (in >> w) f.push_back(w);
    if (f.size() == 4) r.symbols[f[3]] = {parseHex(f[0]), parseHex(f[1])};
    if (f.size() == 3) r.symbols[f[2]] = {parseHex(f[0]), 16};
  }
  return r;
}

struct Outcome {
  u32 r[4];
  u32 nzcv;
  u32 fpscr;
};

u32 armBl(u32 at, u32 target) { return 0xEB000000u | (((target - (at + 8)) >> 2) & 0xFFFFFF); }

class LibCallSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    prepareHarness();
    savedEntry = runLoopEntry;
    runLoopEntry = harnessLoopEntry;
  }
  void TearDown() override {
    runLoopEntry = savedEntry;
    clearLibCallMap();
  }

  // push {lr}; bl routine; pop {pc}, run from the given state.
  Outcome run(u32 routine, const u32* in, u32 fpscr, bool translated, bool* madeUnit) {
    const u32 words[] = {0xE52DE004, armBl(kCodeBase + 4, routine), 0xE49DF004};
    return runWords(std::vector<u32>(words, words + 3), in, 4, fpscr, translated, madeUnit);
  }

  // The code words from kCodeBase, run from r0-r(count - 1) = in.
  Outcome runWords(const std::vector<u32>& words, const u32* in, u32 count, u32 fpscr, bool translated,
                   bool* madeUnit) {
    SnippetCase c;
    c.isa = "arm";
    c.code.assign((const u8*)words.data(), (const u8*)(words.data() + words.size()));
    for (u32 i = 0; i < count; i++) c.init[i] = in[i];
    c.hasVfp = true;
    c.fpscr = fpscr;
    loadCase(c);
    const Routines& r = routines();
    memcpy((void*)(uptr)kRoutinesBase, r.code.data(), r.code.size());
    // The map learns the routines where they are now (loading the case
    // dropped the entries of the code it replaced).
    clearLibCallMap();
    for (const auto& [name, where] : r.symbols) bindLibCall(name.c_str(), where.first, where.second, 1);
    // The reference run interprets the routine throughout.
    startHotThreshold = translated ? kHotThresholdStart : 30000;
    resetHotCounters();
    startHotThreshold = kHotThresholdStart;
    allocGuestPcSets();
    if (translated) {
      HotCounterEntry& e = HotCounterTable[hotCounterIndex(kCodeBase)];
      e.tag = hotCounterTag(kCodeBase);
      e.count = 0;
    }
    u32 installed = blocksInstalled;
    runGuest();
    *madeUnit = blocksInstalled != installed;
    resetHotCounters();
    GuestCpuState* s = currentGuestState();
    Outcome o;
    for (u32 i = 0; i < 4; i++) o.r[i] = s->r[i];
    o.nzcv = statusWord(s) & 0xF0000000u;
    o.fpscr = composeFpscr(s, s->mxcsrImage);
    return o;
  }

  void (*savedEntry)();
};

TEST_F(LibCallSlots, ReplacementsEqualTheGuestRoutines) {
  const Routines& lib = routines();
  ASSERT_FALSE(lib.code.empty()) << "fixture " VELMORA_RUNNER_FIXTURES "/libcall_routines.bin";
  std::mt19937 rng(20261229);
  auto word = [&] { return (u32)rng(); };
  auto pickFloat = [&] { return rng() % 3 ? kSpecialFloats[rng() % 16] : word(); };
  auto pickDouble = [&] {
    if (rng() % 3) return kSpecialDoubles[rng() % 16];
    return (u64)word() << 32 | word();
  };
  u32 translatedRuns = 0, failures = 0;
  for (const Routine& rt : kRoutines) {
    auto it = lib.symbols.find(rt.name);
    ASSERT_NE(it, lib.symbols.end()) << rt.name;
    for (u32 round = 0; round < 24; round++) {
      u32 in[4] = {word(), word(), word(), word()};
      switch (rt.operands) {
        case kInts: break;
        case kNonZeroDivisor:
          if (round % 3 == 0) in[0] = 0x80000000u;
          if (round % 4 == 0) in[1] = 0xFFFFFFFFu;
          if (in[1] == 0) in[1] = 7;
          if (round % 2) in[1] &= 0xFFFF;
          if (in[1] == 0) in[1] = 3;
          break;
        case kFloats: in[0] = pickFloat(); in[1] = pickFloat(); break;
        case kFloat: in[0] = pickFloat(); break;
        case kDoubles: {
          u64 a = pickDouble(), b = pickDouble();
          in[0] = (u32)a; in[1] = (u32)(a >> 32); in[2] = (u32)b; in[3] = (u32)(b >> 32);
          break;
        }
        case kDouble: {
          u64 a = pickDouble();
          in[0] = (u32)a; in[1] = (u32)(a >> 32);
          break;
        }
        case kInt: if (round % 4 == 0) in[0] = kSpecialFloats[round % 16]; break;
        case kLong: if (round % 3 == 0) in[1] = (u32)((s32)in[0] >> 31); break;
        case kShift: in[2] = round < 8 ? round * 9 : word() % 64; break;
      }
      u32 fpscr = kFpscrs[round % VM_ARRAY_SIZE(kFpscrs)];
      bool unit = false;
      Outcome want = run(it->second.first, in, fpscr, false, &unit);
      EXPECT_FALSE(unit) << "the interpreted run made a unit";
      Outcome got = run(it->second.first, in, fpscr, true, &unit);
      if (!unit) continue;
      translatedRuns++;
      std::ostringstream diff;
      bool same = true;
      auto check = [&](const char* what, u32 g, u32 w) {
        if (g == w) return;
        same = false;
        diff << " " << what << "=0x" << std::hex << g << " want 0x" << w << std::dec;
      };
      check("r0", got.r[0], want.r[0]);
      if (rt.result != kR0) check("r1", got.r[1], want.r[1]);
      if (rt.result == kFlags) {
        check("nzcv", got.nzcv, want.nzcv);
        check("r2", got.r[2], want.r[2]);
        check("r3", got.r[3], want.r[3]);
      }
      check("fpscr", got.fpscr, want.fpscr);
      if (!same && failures++ < 20)
        ADD_FAILURE() << rt.name << " (" << std::hex << in[0] << " " << in[1] << " " << in[2] << " " << in[3]
                      << ", fpscr " << fpscr << ")" << std::dec << diff.str();
    }
  }
  EXPECT_EQ(failures, 0u);
  printf("%u translated runs\n", translatedRuns);
  EXPECT_GT(translatedRuns, 0u);
}

// The special-value test of the arithmetic replacements compares each
// doubled high word (a divisor's less a bias) with a bound: operands on
// each side of its edges (a NaN, an infinity, a zero or subnormal divisor,
// the greatest finite exponent and the one below, in either operand, of
// either sign) give the guest routine's results.
TEST_F(LibCallSlots, SpecialValueTestEdgesGiveTheGuestRoutinesResults) {
  const Routines& lib = routines();
  ASSERT_FALSE(lib.code.empty()) << "fixture " VELMORA_RUNNER_FIXTURES "/libcall_routines.bin";
  const u64 kDoubleEdges[] = {0x7FF8000000000000ull, 0xFFF0000000000000ull, 0x7FF0000000000001ull,
                              0x0000000000000000ull, 0x8000000000000000ull, 0x000FFFFFFFFFFFFFull,
                              0x0010000000000000ull, 0xFFEFFFFFFFFFFFFFull, 0x7FE0000000000000ull,
                              0x7FDFFFFFFFFFFFFFull, 0x3FF8000000000000ull};
  const u32 kFloatEdges[] = {0x7FC00000, 0xFF800000, 0x7F800001, 0x00000000, 0x80000000, 0x007FFFFF,
                             0x00800000, 0xFF7FFFFF, 0x7F000000, 0x7EFFFFFF, 0x3FC00000};
  const char* kDoubleRoutines[] = {"__aeabi_dadd", "__aeabi_dmul", "__aeabi_ddiv", "__aeabi_drsub"};
  const char* kFloatRoutines[] = {"__aeabi_fadd", "__aeabi_fmul", "__aeabi_fdiv", "__aeabi_frsub"};
  u32 failures = 0, translatedRuns = 0;
  auto compare = [&](const char* name, const u32* in, bool dbl) {
    auto it = lib.symbols.find(name);
    ASSERT_NE(it, lib.symbols.end()) << name;
    bool unit = false;
    Outcome want = run(it->second.first, in, 0, false, &unit);
    Outcome got = run(it->second.first, in, 0, true, &unit);
    if (!unit) return;
    translatedRuns++;
    if (got.r[0] == want.r[0] && (!dbl || got.r[1] == want.r[1]) && got.fpscr == want.fpscr) return;
    if (failures++ < 20)
      ADD_FAILURE() << name << std::hex << " (" << in[0] << " " << in[1] << " " << in[2] << " " << in[3]
                    << ") r0=0x" << got.r[0] << " r1=0x" << got.r[1] << " want 0x" << want.r[0] << " 0x"
                    << want.r[1];
  };
  for (const char* name : kDoubleRoutines)
    for (u64 a : kDoubleEdges)
      for (u64 b : kDoubleEdges) {
        const u32 in[4] = {(u32)a, (u32)(a >> 32), (u32)b, (u32)(b >> 32)};
        compare(name, in, true);
      }
  for (const char* name : kFloatRoutines)
    for (u32 a : kFloatEdges)
      for (u32 b : kFloatEdges) {
        const u32 in[4] = {a, b, 0, 0};
        compare(name, in, false);
      }
  for (u64 a : kDoubleEdges) {
    const u32 in[4] = {(u32)a, (u32)(a >> 32), 0, 0};
    compare("__aeabi_d2f", in, false);
  }
  for (u32 a : kFloatEdges) {
    const u32 in[4] = {a, 0, 0, 0};
    compare("__aeabi_f2d", in, true);
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_GT(translatedRuns, 0u);
}

// Chains of double calls whose results later calls read, from r0-r1 or
// from the registers plain moves copied them to (the replacement keeps
// them in XMM registers), and chains broken by writes of those registers,
// of a vector register, or by more results than kept registers: from
// random, special and mixed operands, the translated chain gives the
// interpreted one's result.
TEST_F(LibCallSlots, ChainedDoubleCallsEqualTheGuestRoutines) {
  const Routines& lib = routines();
  ASSERT_FALSE(lib.code.empty()) << "fixture " VELMORA_RUNNER_FIXTURES "/libcall_routines.bin";
  enum : u32 {
    kMovR2R4 = 0xE1A02004, kMovR3R5 = 0xE1A03005, kMovR2R0 = 0xE1A02000, kMovR3R1 = 0xE1A03001,
    kMovR0R6 = 0xE1A00006, kMovR1R7 = 0xE1A01007, kVmovD0D1 = 0xEEB00B41, kMovR4R0 = 0xE1A04000,
    kMovR5R1 = 0xE1A05001, kMovR4R6 = 0xE1A04006, kMovR8R0 = 0xE1A08000, kMovR9R1 = 0xE1A09001,
    kMovR2R6 = 0xE1A02006, kMovR3R7 = 0xE1A03007,
  };
  // Words; a name stands for a BL of that routine.
  struct Step {
    const char* routine;
    u32 word;
  };
  // Each call's r2-r3 are set after the call before it, which leaves them
  // (and r12) undefined; the chains' results are r0-r1.
  const std::vector<std::vector<Step>> kChains = {
      // the result as first operand, as both (x * x), through moves to
      // r2-r3 as second, as second of a reversed subtraction, as both of a
      // division
      {{"__aeabi_dmul", 0}, {nullptr, kMovR2R4}, {nullptr, kMovR3R5}, {"__aeabi_dadd", 0},
       {nullptr, kMovR2R0}, {nullptr, kMovR3R1}, {"__aeabi_dmul", 0}, {nullptr, kMovR2R0},
       {nullptr, kMovR3R1}, {nullptr, kMovR0R6}, {nullptr, kMovR1R7}, {"__aeabi_dsub", 0},
       {nullptr, kMovR2R4}, {nullptr, kMovR3R5}, {"__aeabi_drsub", 0}, {nullptr, kMovR2R0},
       {nullptr, kMovR3R1}, {"__aeabi_ddiv", 0}},
      // r0 written between two calls; a division's result divided again
      {{"__aeabi_ddiv", 0}, {nullptr, kMovR0R6}, {nullptr, kMovR2R4}, {nullptr, kMovR3R5},
       {"__aeabi_dmul", 0}, {nullptr, kMovR2R4}, {nullptr, kMovR3R5}, {"__aeabi_ddiv", 0}},
      // vector registers written between two calls: a guest one, and the
      // temporaries of a flag-returning compare (which keeps r0-r3)
      {{"__aeabi_dadd", 0}, {nullptr, kVmovD0D1}, {nullptr, kMovR2R4}, {nullptr, kMovR3R5},
       {"__aeabi_dmul", 0}, {nullptr, kMovR2R4}, {nullptr, kMovR3R5}, {"__aeabi_cdcmple", 0},
       {"__aeabi_dsub", 0}},
      {{"__aeabi_dmul", 0}, {nullptr, kMovR2R4}, {nullptr, kMovR3R5}, {"__aeabi_cdcmple", 0},
       {"__aeabi_dadd", 0}},
      // an earlier result, copied to r4-r5, kept across later calls; then
      // one of its copies overwritten
      {{"__aeabi_dmul", 0}, {nullptr, kMovR4R0}, {nullptr, kMovR5R1}, {nullptr, kMovR0R6},
       {nullptr, kMovR1R7}, {nullptr, kMovR2R6}, {nullptr, kMovR3R7}, {"__aeabi_dmul", 0},
       {nullptr, kMovR2R4}, {nullptr, kMovR3R5}, {"__aeabi_dadd", 0}, {nullptr, kMovR2R4},
       {nullptr, kMovR3R5}, {"__aeabi_dsub", 0}, {nullptr, kMovR4R6}, {nullptr, kMovR2R4},
       {nullptr, kMovR3R5}, {"__aeabi_dmul", 0}},
      // results overwriting the registers of the values they came from, and
      // more results than kept registers, before an early one is read
      {{"__aeabi_dmul", 0}, {nullptr, kMovR4R0}, {nullptr, kMovR5R1}, {nullptr, kMovR2R0},
       {nullptr, kMovR3R1}, {"__aeabi_dadd", 0}, {nullptr, kMovR8R0}, {nullptr, kMovR9R1},
       {nullptr, kMovR2R6}, {nullptr, kMovR3R7}, {"__aeabi_dsub", 0}, {nullptr, kMovR2R6},
       {nullptr, kMovR3R7}, {"__aeabi_dmul", 0}, {nullptr, kMovR2R6}, {nullptr, kMovR3R7},
       {"__aeabi_ddiv", 0}, {nullptr, kMovR2R6}, {nullptr, kMovR3R7}, {"__aeabi_dadd", 0},
       {nullptr, kMovR2R4}, {nullptr, kMovR3R5}, {"__aeabi_dsub", 0}, {nullptr, kMovR0R6},
       {nullptr, kMovR1R7}, {nullptr, kMovR2R4}, {nullptr, kMovR3R5}, {"__aeabi_dmul", 0}},
      // a result kept while three others take the other kept registers,
      // read when the next in turn would be its own
      {{"__aeabi_dmul", 0}, {nullptr, kMovR4R0}, {nullptr, kMovR5R1}, {nullptr, kMovR0R6},
       {nullptr, kMovR1R7}, {nullptr, kMovR2R6}, {nullptr, kMovR3R7}, {"__aeabi_dmul", 0},
       {nullptr, kMovR0R6}, {nullptr, kMovR1R7}, {nullptr, kMovR2R6}, {nullptr, kMovR3R7},
       {"__aeabi_dadd", 0}, {nullptr, kMovR0R6}, {nullptr, kMovR1R7}, {nullptr, kMovR2R6},
       {nullptr, kMovR3R7}, {"__aeabi_dsub", 0}, {nullptr, kMovR0R6}, {nullptr, kMovR1R7},
       {nullptr, kMovR2R4}, {nullptr, kMovR3R5}, {"__aeabi_dadd", 0}},
  };
  std::mt19937 rng(1229);
  auto pickDouble = [&] {
    if (rng() % 3 == 0) return kSpecialDoubles[rng() % 16];
    // Mostly ordinary values, so that the chain stays inline.
    u64 exponent = 0x3F0 + rng() % 32;
    return exponent << 52 | ((u64)rng() << 32 | rng()) >> 12 | (u64)(rng() & 1) << 63;
  };
  u32 failures = 0, translatedRuns = 0;
  // Under each back-end configuration: the kept values live across guest
  // instructions and blocks.
  const u32 kSwitches[] = {0, kBackEndForceGlobal, kBackEndNoValueTracking | kBackEndNoCleanUp,
                           kBackEndForceGlobal | kBackEndNoValueTracking | kBackEndNoCleanUp};
  for (u32 switches : kSwitches) {
    for (size_t c = 0; c < kChains.size(); c++) {
      std::vector<u32> words = {0xE52DE004};
      for (const Step& step : kChains[c]) {
        u32 at = kCodeBase + 4 * (u32)words.size();
        if (!step.routine) {
          words.push_back(step.word);
          continue;
        }
        auto it = lib.symbols.find(step.routine);
        ASSERT_NE(it, lib.symbols.end()) << step.routine;
        words.push_back(armBl(at, it->second.first));
      }
      words.push_back(0xE49DF004);
      for (u32 round = 0; round < 16; round++) {
        u32 in[8];
        for (u32 i = 0; i < 8; i += 2) {
          u64 v = pickDouble();
          in[i] = (u32)v;
          in[i + 1] = (u32)(v >> 32);
        }
        bool unit = false;
        Outcome want = runWords(words, in, 8, 0, false, &unit);
        backEndSwitches = switches;
        Outcome got = runWords(words, in, 8, 0, true, &unit);
        backEndSwitches = 0;
        if (!unit) continue;
        translatedRuns++;
        if (got.r[0] == want.r[0] && got.r[1] == want.r[1] && got.fpscr == want.fpscr) continue;
        if (failures++ < 10)
          ADD_FAILURE() << "chain " << c << " switches " << switches << " round " << round << std::hex
                        << " r0-r1 " << got.r[0] << " " << got.r[1] << " want " << want.r[0] << " " << want.r[1];
      }
    }
  }
  EXPECT_EQ(failures, 0u);
  EXPECT_GT(translatedRuns, 0u);
}

}  // namespace
