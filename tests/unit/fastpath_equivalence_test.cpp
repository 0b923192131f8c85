// The fast paths against the table path: random instruction words on
// random guest states (fixed seeds, so a failure reproduces). Whatever a
// fast path accepts must end in the table path's state, scratch memory and
// profile records (condition history, indirect targets, pc sets), signal
// included; whatever it declines must leave everything as it was.
//
// Memory instructions (as the decode tables classify them) get base
// registers that point into the scratch area and offset registers whose
// shifted value is small, so that both runs touch the scratch area only;
// a sample that faults anyway must fault on both paths.
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "tests/unit/fastpath_support.h"

namespace {

using namespace fastpath_test;

struct Random {
  u64 state;
  u32 next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return (u32)(state >> 16) ^ (u32)state;
  }
  u32 below(u32 n) { return next() % n; }
  bool chance(u32 percent) { return below(100) < percent; }
};

// A bit pattern with random bits outside the mask.
struct Template {
  u32 value;
  u32 mask;
  const char* name;
};

const Template kArmTemplates[] = {
    {0x012FFF10, 0x0FFFFFD0, "BX, BLX register"},
    {0x016F0F10, 0x0FFF0FF0, "CLZ"},
    {0x00000090, 0x0FC000F0, "MUL, MLA"},
    {0x000000B0, 0x0E0000F0, "LDRH, STRH"},
    {0x00000010, 0x0E000090, "data processing, register-shifted register"},
    {0x01A00000, 0x0FEF0000, "MOV, MOVS register"},
    {0x01A0F000, 0x0FEFF000, "MOV pc"},
    {0x0000F000, 0x0C00F000, "data processing into pc"},
    {0x068F0070, 0x0F8F03F0, "SXTB, SXTH, UXTB, UXTH"},
    {0x03000000, 0x0FB00000, "MOVW, MOVT"},
    {0x03A00000, 0x0FEF0F00, "MOV #imm8"},
    {0x028F0000, 0x0FFF0000, "ADR (ADD Rd, pc, #imm)"},
    {0x024F0000, 0x0FFF0000, "ADR (SUB Rd, pc, #imm)"},
    {0xF550F000, 0xFF70F000, "PLD"},
    {0x052D0004, 0x0FFF0FFF, "PUSH one register"},
    {0x049D0004, 0x0FFF0FFF, "POP one register"},
    {0x051F0000, 0x0F7F0000, "LDR, STR literal"},
    {0x0410F000, 0x0C10F000, "LDR pc"},
    {0x092D0000, 0x0FFF0000, "PUSH list"},
    {0x08BD0000, 0x0FFF0000, "POP list"},
    {0x08000000, 0x0E000000, "LDM, STM"},
    {0x0A000000, 0x0E000000, "B, BL"},
    {0x0F000000, 0x0F000000, "SVC"},
    {0x04000000, 0x0C000000, "LDR, STR"},
};

const Template kThumb16Templates[] = {
    {0x4700, 0xFF00, "BX, BLX"},
    {0x4400, 0xFC00, "high-register ADD, CMP, MOV"},
    {0x4680, 0xFF80, "MOV high"},
    {0xB400, 0xFE00, "PUSH"},
    {0xBC00, 0xFE00, "POP"},
    {0xBF00, 0xFF00, "IT and hints"},
    {0x4000, 0xFC00, "data processing"},
    {0xC000, 0xF000, "LDMIA, STMIA"},
    {0xD000, 0xF000, "B<c>"},
    {0xDC00, 0xFC00, "B<c> GT and LE, UDF, SVC"},
    {0x4800, 0xF800, "LDR literal"},
    {0xB100, 0xF500, "CBZ, CBNZ"},
    {0xB000, 0xFF00, "ADD, SUB SP, SP, #imm"},
};

const Template kThumb32Templates[] = {
    {0xF000C000, 0xF800C000, "BL, BLX"},
    {0xE8BD0000, 0xFFFF0000, "POP.W"},
    {0xE92D0000, 0xFFFF0000, "PUSH.W"},
    {0xEA000000, 0xFE000000, "data processing, shifted register"},
    {0xF0000000, 0xFA008000, "data processing, modified immediate"},
    {0xF1B00F00, 0xFBF08F00, "CMP.W #imm"},
    {0xF0008000, 0xFA00D000, "B<c>.W"},
    {0xF0008000, 0xF800A000, "B<c>.W, B.W, the control instructions"},
    {0xEA4F0000, 0xFFEF8000, "MOV.W, shifts by an immediate"},
    {0xF04F0000, 0xFBCF8000, "MOV.W, MVN #imm"},
    {0xF2400000, 0xFB708000, "MOVW, MOVT"},
    {0xF3C00000, 0xFFF08000, "UBFX"},
    {0xEA100F00, 0xFFF08F00, "TST.W register"},
    {0xEBB00F00, 0xFFF08F00, "CMP.W register"},
    {0xEB400000, 0xFFC08000, "ADC.W, SBC.W register"},
    {0xF0100F00, 0xFBF08F00, "TST #imm"},
    {0xF1100F00, 0xFBF08F00, "CMN #imm"},
    {0xF8000000, 0xFE000000, "single loads and stores"},
    {0xF8500000, 0xFF700FC0, "LDR.W register"},
    {0xF8D00000, 0xFFF00000, "LDR.W #imm12"},
    {0xF85F0000, 0xFF7F0000, "LDR.W literal"},
    {0xF8800000, 0xFF900000, "STRB.W, STRH.W, STR.W #imm12"},
    {0xF8900000, 0xFFF00000, "LDRB.W #imm12"},
    {0xF8000800, 0xFE800800, "single loads and stores, 8-bit offset"},
    {0xF8B00000, 0xFEF00000, "LDRH.W, LDRSH.W #imm12"},
    {0xF9900000, 0xFFF00000, "LDRSB.W #imm12"},
    {0xE8400000, 0xFE400000, "LDRD, STRD"},
};

template <size_t N>
u32 fromTemplates(Random& rng, const Template (&rows)[N]) {
  const Template& t = rows[rng.below(N)];
  return (rng.next() & ~t.mask) | t.value;
}

// Values that random bits rarely give.
const u32 kSpecialValues[] = {0, 1, 2, 0x1F, 0x20, 0x21, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF, 0xFFFFFFFE,
                              0xFFFF0FC0, 0x8001, 0x8002};

u32 freeValue(Random& rng) {
  switch (rng.below(8)) {
    case 0: return kSpecialValues[rng.below(sizeof kSpecialValues / sizeof kSpecialValues[0])];
    case 1: return rng.below(64);
    default: return rng.next();
  }
}

u32 pointerValue(Random& rng) {
  u32 p = kScratchBase + 0x1400 + rng.below(0x5000);
  return rng.chance(80) ? p & ~3u : p;
}

u32 smallValue(Random& rng) { return rng.below(0x40); }

VM_INLINE u32 rotateLeft(u32 v, u32 a) { return a ? (v << a) | (v >> (32 - a)) : v; }

// A register value whose immediate shift is the small value t.
u32 offsetRegisterFor(Random& rng, u32 type, u32 amount, u32 t) {
  switch (type) {
    case kShiftLsl: return amount == 0 ? t : (t >> amount) | (rng.next() << (32 - amount));
    case kShiftLsr: return amount == 0 ? t : (t << amount) | (rng.next() & ((1u << amount) - 1));
    case kShiftAsr:
      return amount == 0 ? t : ((t << amount) & 0x7FFFFFFF) | (rng.next() & ((1u << amount) - 1));
    default: return amount == 0 ? t << 1 : rotateLeft(t, amount);
  }
}

bool isMemoryInstruction(u32 id) {
  switch (DecodeInfoTable[id].decodeClass) {
    case kClassLoad: case kClassStore: case kClassLoadMultiple: case kClassStoreMultiple: case kClassPush:
    case kClassPop: case kClassLoadExclusive: case kClassStoreExclusive: case kClassVfp: case kClassAdvancedSimd:
      return true;
    default:
      return id == 62 || id == 63 || id == 817 || id == 818;  // SWP, SWPB, TBB, TBH
  }
}

// The offset registers of the register-offset forms get small values.
void fixOffsetRegisters(Random& rng, GuestCpuState* s, u32 isa, u32 word) {
  if (isa == kIsaArm) {
    if ((word & 0x0E000010) == 0x06000000) {  // LDR/STR with a shifted register
      s->r[word & 0xF] = offsetRegisterFor(rng, (word >> 5) & 3, (word >> 7) & 0x1F, smallValue(rng));
    } else if ((word & 0x0E000090) == 0x00000090 && ((word >> 5) & 3) != 0 && !(word & (1u << 22))) {
      s->r[word & 0xF] = smallValue(rng);  // extra loads and stores with a register
    }
    return;
  }
  u32 hw1 = word & 0xFFFF, hw2 = word >> 16;
  if (hw1 < 0xE800) {
    if ((hw1 & 0xF000) == 0x5000) s->r[(hw1 >> 6) & 7] = smallValue(rng);
    return;
  }
  if ((hw1 & 0xFE00) == 0xF800 && (hw2 & 0x0FC0) == 0) s->r[hw2 & 0xF] = smallValue(rng);
  if ((hw1 & 0xFFF0) == 0xE8D0 && (hw2 & 0xFFE0) == 0xF000) s->r[hw2 & 0xF] = smallValue(rng);  // TBB, TBH
}

// A random IT state whose condition is not 15 and which is inside a block.
u8 randomItState(Random& rng) {
  for (;;) {
    u32 it = rng.below(256);
    if ((it & 0xF) != 0 && (it >> 4) != 15) return (u8)it;
  }
}

enum Kind : u32 { kArm, kThumb16, kThumb32 };

struct Sample {
  u32 isa;
  u32 word;  // ARM word, or hw1 | hw2 << 16
  u32 length;
  u32 address;
};

Sample makeSample(Random& rng, Kind kind, bool insideIt) {
  Sample x;
  GuestCpuState* s = currentGuestState();
  memset(s, 0, sizeof *s);
  // Fresh random bytes in a part of the scratch area each time (the rest
  // keeps what earlier samples left).
  u8* mem = (u8*)(uptr)kScratchBase;
  u32 chunk = rng.below(kScratchSize / 0x800) * 0x800;
  for (u32 i = 0; i < 0x800; i += 4) *(u32*)(mem + chunk + i) = rng.next();
  if (kind == kArm) {
    x.isa = kIsaArm;
    x.length = 4;
    x.address = kScratchBase + 0x3C00 + rng.below(0x200) * 4;
    u32 w = rng.chance(60) ? rng.next() : fromTemplates(rng, kArmTemplates);
    if ((w >> 28) != 15 && rng.chance(40)) w = (w & 0x0FFFFFFF) | 0xE0000000;
    x.word = w;
    *(u32*)(uptr)x.address = w;
  } else {
    x.isa = kIsaThumb;
    x.address = kScratchBase + 0x3C00 + rng.below(0x400) * 2;
    if (kind == kThumb16) {
      x.length = 2;
      u32 hw = rng.chance(70) ? rng.below(0xE800) : fromTemplates(rng, kThumb16Templates) & 0xFFFF;
      x.word = hw;
      *(u16*)(uptr)x.address = (u16)hw;
      *(u16*)(uptr)(x.address + 2) = (u16)rng.next();
    } else {
      x.length = 4;
      u32 w = rng.chance(50) ? rng.next() : fromTemplates(rng, kThumb32Templates);
      u32 hw1 = w >> 16, hw2 = w & 0xFFFF;
      if (hw1 < 0xE800) hw1 = 0xE800 + rng.below(0x1800);
      x.word = hw1 | hw2 << 16;
      *(u16*)(uptr)x.address = (u16)hw1;
      *(u16*)(uptr)(x.address + 2) = (u16)hw2;
    }
  }
  u32 id;
  if (x.isa == kIsaArm) {
    id = decodeArm(x.word);
  } else {
    u32 w = x.word, len;
    id = decodeThumb(&w, &len);
  }
  bool memory = isMemoryInstruction(id);
  for (u32 i = 0; i < 15; i++) s->r[i] = memory ? pointerValue(rng) : freeValue(rng);
  s->r[13] = rng.chance(90) ? pointerValue(rng) & ~3u : pointerValue(rng);
  if (memory) fixOffsetRegisters(rng, s, x.isa, x.word);
  s->r[15] = x.address;
  s->isaState = x.isa;
  s->pcSplit = 1;
  s->n = (u8)rng.below(2);
  s->z = (u8)rng.below(2);
  s->c = (u8)rng.below(2);
  s->v = (u8)rng.below(2);
  s->flags = rng.next() & 0xFFFF;
  packFlags(s);
  s->q = rng.below(2);
  for (u32 k = 0; k < 4; k++) s->ge[k] = rng.chance(50) ? 0xFF : 0;
  s->itState = insideIt ? randomItState(rng) : 0;
  s->bigEndianData = rng.chance(20) ? 1 : 0;
  switch (rng.below(10)) {
    case 0: s->alignCheck = 1; s->alignStrict = 1; break;
    case 1: s->alignCheck = 0; s->alignStrict = 0; break;
    default: s->alignCheck = 0; s->alignStrict = 1; break;
  }
  s->mxcsrImage = 0x1F80;
  s->exitValue = rng.next();
  s->tls = rng.next();
  ThreadRuntimeArea* area = currentRuntimeArea();
  area->svcPending = 0;
  area->currentInsnAddr = kStaleInsnAddr;

  // Profile records around the instruction's address.
  ConditionHistoryEntry& h = ConditionHistoryTable[conditionHistoryIndex(x.address)];
  h.tag = rng.chance(50) ? conditionHistoryTag(x.address) : (u16)rng.next();
  h.history = (u16)rng.below(256);
  u32 site = x.address;
  u32 filled = rng.below(7);
  for (u32 i = 0; i < kIndirectNeighbourhood; i++) IndirectTargetTable[indirectSlot(site, i)] = {0, 0};
  for (u32 i = 0; i < filled; i++) {
    IndirectTargetEntry& e = IndirectTargetTable[indirectSlot(site, i)];
    switch (rng.below(5)) {
      case 0: e = {site, rng.chance(50) ? kIndirectTargetMany : rng.next()}; break;
      case 1: e = {site + 4 + rng.below(64) * 2, kKernelCmpxchgHelper}; break;
      default: e = {site + 4 + rng.below(64) * 2, rng.next() | 1}; break;
    }
  }
  indirectReplaceCounter = rng.below(12);
  MarkedSiteSet.count = rng.below(4);
  for (u32 i = 0; i < kSmallKeySetSlots; i++) MarkedSiteSet.keys[i] = 0;
  for (u32 i = 0; i < MarkedSiteSet.count; i++) MarkedSiteSet.keys[i] = rng.chance(30) ? site : rng.next();
  return x;
}

// Documented differences of the fast paths from the table path.
bool knownDifference(const Sample& x) {
  // The 16-bit ADD pc, pc raises SIGILL on the fast path; the table path
  // computes it.
  return x.isa == kIsaThumb && x.length == 2 && x.word == 0x44FF;
}

std::string describeSample(const Sample& x, const Snapshot& before) {
  std::ostringstream o;
  if (x.isa == kIsaArm)
    o << "ARM " << hex(x.word);
  else if (x.length == 2)
    o << "Thumb " << hex(x.word & 0xFFFF);
  else
    o << "Thumb " << hex(x.word & 0xFFFF) << " " << hex(x.word >> 16);
  o << " at " << hex(x.address) << " [";
  for (u32 i = 0; i < 15; i++) o << " r" << i << "=" << hex(before.cpu.r[i]);
  o << " nzcv=" << (u32)before.cpu.n << (u32)before.cpu.z << (u32)before.cpu.c << (u32)before.cpu.v
    << " it=" << hex(before.cpu.itState) << " be=" << (u32)before.cpu.bigEndianData
    << " align=" << (u32)before.cpu.alignCheck << (u32)before.cpu.alignStrict << " ]";
  return o.str();
}

Snapshot before, afterFast, afterTable;

struct Tally {
  u32 accepted = 0;
  u32 declined = 0;
  u32 faulted = 0;
  u32 signalled = 0;
  u32 failures = 0;
};

u32 sampleCount(u32 dflt) {
  const char* env = getenv("VELMORA_FASTPATH_SAMPLES");
  return env ? (u32)strtoul(env, nullptr, 0) : dflt;
}

Tally runProperty(u64 seed, Kind kind, bool insideIt, u32 samples) {
  prepare();
  Random rng = {seed};
  Tally t;
  for (u32 n = 0; n < samples; n++) {
    Sample x = makeSample(rng, kind, insideIt);
    if (knownDifference(x)) continue;
    takeSnapshot(before, x.address);
    RunResult fast = runOnce(kFastPath);
    takeSnapshot(afterFast, x.address);
    if (fast.outcome == kRanToEnd && fast.id == 0) {
      t.declined++;
      afterFast.currentInsnAddr = before.currentInsnAddr;  // the table path sets it anyway
      std::string d = describeDifferences(before, afterFast, "before", "declined");
      if (!d.empty() && ++t.failures <= 20)
        ADD_FAILURE() << "sample " << n << ": a decline left a trace: " << describeSample(x, before) << "\n  " << d;
      continue;
    }
    restoreSnapshot(before, x.address);
    RunResult table = runOnce(kTablePath);
    takeSnapshot(afterTable, x.address);
    restoreSnapshot(before, x.address);
    t.accepted++;
    if (fast.outcome == kHostFault || table.outcome == kHostFault) {
      t.faulted++;
      if (fast.outcome != table.outcome && ++t.failures <= 20)
        ADD_FAILURE() << "sample " << n << ": fast path outcome " << fast.outcome << ", table path "
                      << table.outcome << ": " << describeSample(x, before);
      continue;
    }
    if (fast.outcome != kRanToEnd) t.signalled++;
    std::string d = describeDifferences(afterFast, afterTable, "fast", "table");
    if (fast.outcome != table.outcome) d += " signal: fast=" + std::to_string(fast.outcome) + " table=" + std::to_string(table.outcome);
    if (fast.outcome == kRanToEnd && fast.length != x.length)
      d += " length: fast=" + std::to_string(fast.length) + " want " + std::to_string(x.length);
    if (!d.empty() && ++t.failures <= 20)
      ADD_FAILURE() << "sample " << n << " (fast id " << fast.id << ", table id " << table.id
                    << "): " << describeSample(x, before) << "\n  " << d;
  }
  return t;
}

void report(const char* name, const Tally& t) {
  printf("%s: %u accepted (%u faulted, %u signalled), %u declined\n", name, t.accepted, t.faulted, t.signalled,
         t.declined);
}

TEST(FastPathEquivalence, Arm) {
  Tally t = runProperty(0x5EED0001A4Bull, kArm, false, sampleCount(150000));
  report("ARM", t);
  EXPECT_EQ(t.failures, 0u);
  EXPECT_GT(t.accepted, t.declined / 4);  // the sample reaches the fast path's repertoire
}

TEST(FastPathEquivalence, Thumb16) {
  Tally t = runProperty(0x5EED00016ull, kThumb16, false, sampleCount(100000));
  report("Thumb 16-bit", t);
  EXPECT_EQ(t.failures, 0u);
  EXPECT_GT(t.accepted, t.declined);
}

TEST(FastPathEquivalence, Thumb32) {
  Tally t = runProperty(0x5EED00032ull, kThumb32, false, sampleCount(150000));
  report("Thumb 32-bit", t);
  EXPECT_EQ(t.failures, 0u);
  EXPECT_GT(t.accepted, t.declined / 8);
}

// Inside an IT block the Thumb fast paths decline everything, BL included.
TEST(FastPathEquivalence, ThumbInsideItBlock) {
  Tally t16 = runProperty(0x5EED0001Dull, kThumb16, true, sampleCount(40000) / 2);
  Tally t32 = runProperty(0x5EED0003Dull, kThumb32, true, sampleCount(40000) / 2);
  report("Thumb 16-bit in IT", t16);
  report("Thumb 32-bit in IT", t32);
  EXPECT_EQ(t16.failures + t32.failures, 0u);
  EXPECT_EQ(t16.accepted + t32.accepted, 0u);
}

}  // namespace
