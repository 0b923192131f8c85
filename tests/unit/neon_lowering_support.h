// Shared set-up of the NEON translation tests: one Advanced SIMD
// instruction decoded for translation at the interpreter harness's code
// address, lowered by lowerSimd into a fresh IrBlock, and run either by the
// interpreter (the reference) or by the IR executor (the translation), from
// the same random guest state; then the states compared.
#pragma once

#include <random>

#include "interp/vfp.h"
#include "tests/unit/interp_harness.h"
#include "tests/unit/neon_ir_machine.h"
#include "tests/unit/xlate_support.h"
#include "xlate/neon/lower_simd.h"
#include "xlate/neon/simd_emit.h"

namespace neon_test {

using interp_harness::kCodeBase;
using interp_harness::kDataBase;
using interp_harness::kDataSize;
using interp_harness::kReturnStub;
using interp_harness::kStackTop;

// The part of the harness's data area that the cases address (r0 and r1
// point into its middle) and that is filled and compared.
constexpr u32 kWindow = 0x2000;

struct NeonCase {
  const char* group;
  const char* text;
  u32 arm;
  u32 thumb;
  const char* options;
};

// The observable state of one run.
struct Outcome {
  u64 d[32];
  u32 r[16];
  u32 qcSet;
  u8 nzcv[4];
  u32 signal;
  std::vector<u8> data;
};

inline Outcome capture() {
  GuestCpuState* s = currentGuestState();
  Outcome o;
  memcpy(o.d, s->d, sizeof o.d);
  memcpy(o.r, s->r, sizeof o.r);
  o.qcSet = s->qc != 0;
  o.nzcv[0] = s->n, o.nzcv[1] = s->z, o.nzcv[2] = s->c, o.nzcv[3] = s->v;
  o.signal = (u32)interp_harness::caughtSignal;
  o.data.assign((const u8*)(uptr)kDataBase, (const u8*)(uptr)kDataBase + kWindow);
  return o;
}

// The differences of b from a (the reference), empty when they agree.
inline std::string compare(const Outcome& a, const Outcome& b, bool withPc) {
  std::ostringstream diff;
  diff << std::hex;
  if (a.signal != b.signal) diff << " signal " << b.signal << " want " << a.signal;
  for (u32 i = 0; i < 32; i++)
    if (a.d[i] != b.d[i]) diff << " d" << std::dec << i << std::hex << "=" << b.d[i] << " want " << a.d[i];
  for (u32 i = 0; i < (withPc ? 16u : 15u); i++)
    if (a.r[i] != b.r[i]) diff << " r" << std::dec << i << std::hex << "=" << b.r[i] << " want " << a.r[i];
  if (a.qcSet != b.qcSet) diff << " qc " << b.qcSet << " want " << a.qcSet;
  if (memcmp(a.nzcv, b.nzcv, 4)) diff << " nzcv changed";
  for (u32 i = 0; i < kWindow; i++)
    if (a.data[i] != b.data[i]) {
      diff << " mem+" << i << "=" << (u32)b.data[i] << " want " << (u32)a.data[i];
      break;
    }
  return diff.str();
}

// Random lane patterns: extremes, saturation bounds, float specials
// (NaNs with payloads, infinities, denormals, signed zeros, powers of two
// at the conversion limits), small shift amounts of both signs and
// registers whose bytes all agree.
struct Operands {
  std::mt19937_64 rng;
  explicit Operands(u64 seed) : rng(seed) {}
  u64 next() { return rng(); }
  u32 pick(std::initializer_list<u32> v) { return *(v.begin() + next() % v.size()); }
  u64 reg() {
    u64 r = 0;
    switch (next() % 9) {
      case 0: return next();
      case 1:
        for (u32 i = 0; i < 8; i++) r |= (u64)pick({0, 1, 0x7F, 0x80, 0xFF, 0xFE, 0x81, (u32)next() & 0xFF}) << (8 * i);
        return r;
      case 2:
        for (u32 i = 0; i < 4; i++)
          r |= (u64)pick({0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x8001, 0x7FFE, (u32)next() & 0xFFFF}) << (16 * i);
        return r;
      case 3:
        for (u32 i = 0; i < 2; i++)
          r |= (u64)pick({0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x80000001, 0x7FFFFFFE, (u32)next()}) << (32 * i);
        return r;
      case 4:
        for (u32 i = 0; i < 2; i++)
          r |= (u64)pick({0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000, 0x7F800001, 0x7FA12345, 0xFFC0FFEE,
                          0x00000001, 0x807FFFFF, 0x00800000, 0x80000000, 0, 0x3F800000, 0xBF800000, 0x4F000000,
                          0x4F800000, 0xCF000000, 0x4EFFFFFF, 0x3F000000, 0x7F7FFFFF, 0x00400000,
                          (u32)next() & 0xC7FFFFFF})
               << (32 * i);
        return r;
      case 5:
        return pick({0, 1, 0}) ? 0x8000000000000000ull >> (next() % 2) : ~0ull >> (next() % 2);
      case 6:
        for (u32 i = 0; i < 8; i++) r |= (u64)(u8)((s32)(next() % 141) - 70) << (8 * i);
        return r;
      case 7: {
        u8 a = (u8)((s32)(next() % 141) - 70);
        for (u32 i = 0; i < 8; i++) r |= (u64)a << (8 * i);
        return r;
      }
      default:
        // Floats near 1 and the conversion limits.
        for (u32 i = 0; i < 2; i++)
          r |= (u64)(pick({0x3F800000, 0x40400000, 0x4F000000, 0x4F7FFFFF, 0x38000000, 0x33800000, 0x477FE000}) ^
                     ((u32)next() & 0x8000FFFF))
               << (32 * i);
        return r;
    }
  }
};

// The guest state before a case: random vector registers, r0 and r1 into
// the data buffer (now and then misaligned), r2 and r3 small increments,
// random flags and QC, the data buffer's pattern.
struct Start {
  u64 d[32];
  u32 r[16];
  u32 qc;
  u8 nzcv[4];
  std::vector<u8> data;
};

inline Start randomStart(Operands& op) {
  Start st;
  for (u32 i = 0; i < 32; i++) st.d[i] = op.reg();
  memset(st.r, 0, sizeof st.r);
  for (u32 i = 0; i < 13; i++) st.r[i] = (u32)op.next();
  for (u32 k = 0; k < 2; k++) {
    u32 off = 0x800 + (u32)(op.next() % 0x400);
    if (op.next() % 4) off &= ~31u;
    st.r[k] = kDataBase + off;
  }
  st.r[2] = (u32)(op.next() % 48);
  st.r[3] = (u32)(op.next() % 48) - 24;
  st.r[13] = kStackTop - 0x100 - (u32)(op.next() % 4) * 16;
  st.qc = op.next() % 3 == 0 ? 1 : 0;
  for (u32 i = 0; i < 4; i++) st.nzcv[i] = (u8)(op.next() & 1);
  st.data.resize(kWindow);
  for (u32 i = 0; i < kWindow; i += 8) {
    u64 v = op.next();
    memcpy(&st.data[i], &v, 8);
  }
  return st;
}

// The bytes of an instruction word in memory order (a Thumb-32 word's first
// halfword in bits 31-16).
inline void appendWord(std::vector<u8>& code, u32 word, bool thumb) {
  u32 v = thumb ? (word >> 16) | (word << 16) : word;
  for (u32 i = 0; i < 4; i++) code.push_back((u8)(v >> (8 * i)));
}

// BX LR in either state.
inline void appendReturn(std::vector<u8>& code, bool thumb) {
  if (thumb) {
    code.push_back(0x70);
    code.push_back(0x47);
  } else {
    appendWord(code, 0xE12FFF1E, false);
  }
}

// Puts code at the code address and the start state into the thread's
// GuestCpuState.
// The interpreter is the reference of every case: no translation is asked
// for, and none made of an earlier case's code at the same address is found.
inline u32 declineTranslationRequest() { return 0; }

inline void loadProgram(const Start& st, const std::vector<u8>& code, bool thumb) {
  memcpy((void*)(uptr)kCodeBase, code.data(), code.size());
  requestTranslationHook = declineTranslationRequest;
  if (!GlobalStopLock) invalidateCodeRange(kCodeBase, kCodeBase + interp_harness::kCodeSize);
  clearThreadBranchCache(currentRuntimeArea());
  *(u32*)(uptr)kReturnStub = interp_harness::kReturnTrapWord;
  memcpy((void*)(uptr)kDataBase, st.data.data(), kWindow);
  GuestCpuState* s = currentGuestState();
  memcpy(s->d, st.d, sizeof st.d);
  memcpy(s->r, st.r, sizeof st.r);
  s->r[14] = kReturnStub;
  s->r[15] = kCodeBase | (thumb ? 1 : 0);
  s->pcSplit = 0;
  s->isaState = 0;
  s->itState = 0;
  s->n = st.nzcv[0], s->z = st.nzcv[1], s->c = st.nzcv[2], s->v = st.nzcv[3];
  packFlags(s);
  s->alignStrict = 1;
  s->alignCheck = 0;
  s->bigEndianData = 0;
  writeFpscrFields(s, 0);
  s->qc = (u16)st.qc;
  ThreadRuntimeArea* area = currentRuntimeArea();
  area->svcPending = 0;
  area->forceInterpret = 0;
  interp_harness::caughtSignal = 0;
}

// The case's instruction, then BX LR.
inline void loadStart(const Start& st, u32 word, bool thumb) {
  std::vector<u8> code;
  appendWord(code, word, thumb);
  appendReturn(code, thumb);
  loadProgram(st, code, thumb);
}

// The reference: the interpreter runs the instruction.
inline Outcome interpretCase(const Start& st, u32 word, bool thumb) {
  loadStart(st, word, thumb);
  runGuest();
  return capture();
}

// What the translation did with a case.
struct Translated {
  bool refused = false;
  neon_ir::Outcome outcome = neon_ir::kRanToEnd;
  std::string error;
  std::string unit;  // the lowered block list, for the failure message
  Outcome state;
};

// The instruction word at the code base, decoded by the translator's front
// end into a fresh unit (null where it takes none).
inline GuestInsn* fetchCaseInsn(TranslatorThreadState* ts, const Start& st, u32 word, bool thumb) {
  resetUnit(ts, thumb ? 1 : 0);
  loadStart(st, word, thumb);
  IrBlock* region = newBlockAtPc(kCodeBase);
  appendToBlockList(region);
  return fetchGuestInsn(region, kCodeBase);
}

// The block the instruction is lowered into, after the region block, with
// fresh temporary counters and the given lazy-flag state.
inline IrBlock* loweringBlock(TranslatorThreadState* ts, u32 lazyFlags, u32 liveFlags, bool largeUnit) {
  IrBlock* out = newIrBlock();
  out->guestStart = kCodeBase;
  out->stateFlags = (u8)((out->stateFlags & ~kBlockPendingLowering) | kBlockSelected);
  appendToBlockList(out);
  resetLoweringTemporaries(ts);
  ts->nodeGuestAddress = kCodeBase;
  ts->lazyFlags = lazyFlags;
  ts->liveFlags = (u8)liveFlags;
  ts->largeUnit = largeUnit ? 1 : 0;
  return out;
}

// Lowers the instruction as instruction selection would (fresh temporary
// counters, the given lazy-flag state) and runs it in the IR executor; an
// exit to the interpreter continues in the interpreter as the run loop would.
inline Translated translateCase(const Start& st, u32 word, bool thumb, bool flagsPending, u32 liveFlags,
                                bool largeUnit, u64 seed) {
  Translated t;
  TranslatorThreadState* ts = testTranslatorState();
  GuestInsn* insn = fetchCaseInsn(ts, st, word, thumb);
  if (!insn || insn->decodeClass != 32) {
    t.refused = true;
    return t;
  }
  // N, Z, C, V in EFLAGS only, or captured.
  IrBlock* out = loweringBlock(ts, flagsPending ? 0x0000C101u : kLazyCaptured, liveFlags, largeUnit);
  lowerSimd(insn, out);
  t.unit = dumpText([](IrText* txt, void*) { dumpIrBlockList(txt); }, nullptr);

  // The executor's host stack for SimdHelper calls.
  static u32 hostStack[1024];
  ThreadRuntimeArea* area = currentRuntimeArea();
  u32 savedHostStack = area->hostStack;
  area->hostStack = (u32)(uptr)&hostStack[1000];
  neon_ir::Machine m(seed);
  // EAX holds the packed guest flags wherever the lazy state has them.
  m.gpr[RegIdEax] = currentGuestState()->flags;
  u32 live = (((u32)liveFlags & ~(u32)insn->flagsWritten) | insn->flagsRead) & kGuestFlagNzcv;
  m.flagsInHost = flagsPending ? live : 0;
  u32 eax = m.gpr[RegIdEax], edx = m.gpr[RegIdEdx];
  u32 mxcsr = _mm_getcsr();
  _mm_setcsr(0x9FC0);
  t.outcome = m.run(out);
  _mm_setcsr(mxcsr);
  area->hostStack = savedHostStack;
  t.error = m.error;
  if (t.outcome == neon_ir::kRanToEnd) {
    if (live && m.gpr[RegIdEax] != eax) t.error = "EAX (the guest flags) not kept across the helper call";
    if (!largeUnit && m.gpr[RegIdEdx] != edx) t.error = "EDX not kept across the helper call";
    GuestCpuState* s = currentGuestState();
    s->r[15] = kReturnStub;  // the interpreter's run ends at the return trap
    t.state = capture();
  } else if (t.outcome == neon_ir::kLeftToInterpreter) {
    GuestCpuState* s = currentGuestState();
    if (area->forceInterpret != 1 || s->r[15] != (kCodeBase | (thumb ? 1 : 0)))
      t.error = "the exit to the interpreter did not set r15 and the interpret-next-run flag";
    area->forceInterpret = 0;
    runGuest();
    t.state = capture();
  }
  return t;
}

}  // namespace neon_test
