// The NEON unit on a GuestCpuState, one instruction at a time as
// interpretStep hands it over: the undefined forms that the decode step
// refuses (and that the handlers refuse alike), the alignment fault of the
// element and structure transfers, the standard FPSCR value of the float
// lanes, the condition and IT state, big-endian data, and the results that
// the architecture leaves open and that qemu-arm, the differential
// harness's reference (tests/neon), chooses otherwise.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <string.h>

#include <random>
#include <string>

#include "interp/decode/decode_tables.h"
#include "interp/interp_profile.h"
#include "interp/interp_step.h"
#include "interp/neon_unit.h"
#include "interp/vfp.h"
#include "runtime/runloop.h"
#include "runtime/signals.h"
#include "tests/unit/test_support.h"

namespace {

jmp_buf escape;
u32 raisedSignal, raisedCode, raisedAddress;

void catchGuestSignal(u32 sig, u32 code, u32 address) {
  raisedSignal = sig;
  raisedCode = code;
  raisedAddress = address;
  longjmp(escape, 1);
}

// The instruction in guest memory, where the undefined-instruction rule
// reads it back.
alignas(8) u32 codeWord[2];
alignas(64) u8 data[256];

VM_INLINE u32 codeAddress() { return (u32)(uptr)codeWord; }

// The 32-bit Thumb twin of an ARM Advanced SIMD word.
u32 thumbTwin(u32 w) {
  u32 top = w >> 24;
  if (top == 0xF2 || top == 0xF3) return (w & 0x00FFFFFF) | 0xEF000000 | (((w >> 24) & 1) << 28);
  if (top == 0xF4) return (w & 0x00FFFFFF) | 0xF9000000;
  return (w & 0x0FFFFFFF) | 0xE0000000;
}

class NeonUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testAttachThread();
    s = currentGuestState();
    saved = guestSynchronousSignal;
    guestSynchronousSignal = catchGuestSignal;
    reset();
  }
  void TearDown() override { guestSynchronousSignal = saved; }

  void reset() {
    memset(s, 0, sizeof *s);
    s->alignStrict = 1;
    s->mxcsrImage = 0x1F80;
    for (u32 i = 0; i < 32; i++) s->d[i] = 0x0101010101010101ull * (i + 1);
    for (u32 i = 0; i < 256; i++) data[i] = (u8)(i * 7 + 3);
  }

  // Runs word (an ARM word, or a Thumb word with its first halfword high)
  // under the guest's MXCSR image as an interpreted run has it: id 0 scans
  // for it. Returns the guest signal the instruction raised, or 0.
  u32 run(u32 word, bool thumb, u32 id = 0) {
    codeWord[0] = thumb ? (word >> 16) | (word << 16) : word;
    if (id == 0) id = thumb ? scanThumb32(word) : scanArm(word);
    s->isaState = thumb ? kIsaThumb : kIsaArm;
    currentRuntimeArea()->currentInsnAddr = codeAddress();
    s->r[15] = codeAddress() + 4;
    const DecodeInfo* row = &DecodeInfoTable[id];
    u32 frame[kOperandSlots];
    loadOperandValues(id, row, word, frame, s);
    raisedSignal = 0;
    u32 host = readHostMxcsr();
    loadHostMxcsr(s->mxcsrImage);
    if (setjmp(escape) == 0) neonExecute(id, row, word, frame, 4, s);
    s->mxcsrImage = readHostMxcsr();
    loadHostMxcsr(host);
    return raisedSignal;
  }

  GuestCpuState* s;
  void (*saved)(u32, u32, u32);
};

// ---------------------------------------------------------------------------
// Undefined forms.

struct Refused {
  u32 word;     // refused, as an ARM word and as its Thumb twin
  u32 control;  // the nearest encoding that is defined
  const char* what;
};

const Refused kRefused[] = {
    {0xF2010150, 0xF2020150, "VAND q0, q0, q0 with an odd Vn"},
    {0xF2100D00, 0xF2000D00, "VADD.F32 with sz = 1"},
    {0xF3B70400, 0xF3BB0400, "VRECPE with 16-bit elements"},
    {0xF3B30480, 0xF3BB0480, "VRSQRTE with 8-bit elements"},
    {0xF3B80C00, 0xF3B90C00, "VDUP (scalar) with imm4 1000"},
    {0xF2B00800, 0xF2B00700, "VEXT of D registers with imm4 8"},
    {0xF2800F30, 0xF2800F10, "VMOV (immediate) cmode 1111 with op 1"},
    {0xF2800230, 0xF2800231, "VMVN (immediate) cmode 0010 with a zero value (UNPREDICTABLE)"},
    {0xF2800C10, 0xF2800C11, "VMOV (immediate) cmode 1100 with a zero value (UNPREDICTABLE)"},
    {0xF3BE0A80, 0xF3BD0A80, "VTBL with the list D30-D32"},
    {0xF2900E10, 0xF2A00E10, "VCVT (fixed point) with imm6 below 32"},
    {0xF2000B00, 0xF2100B00, "VQDMULH with 8-bit elements"},
    {0xF2900E00, 0xF2800E00, "VMULL.P8 with 16-bit elements"},
    {0xF3B60000, 0xF3B20000, "VSWP with size 1"},
    {0xF3B80080, 0xF3B40080, "VREV32.32"},
    {0xF3BA0180, 0xF3BA01C0, "VZIP.32 of D registers"},
    {0xF3B50780, 0xF3B90780, "VNEG.F32 with 16-bit elements"},
    {0xF2900140, 0xF2A00140, "VMLA.F32 by scalar with 16-bit elements"},
    {0xF3B21300, 0xF3B22300, "VSHLL (maximum shift) with an odd Vd"},
    {0xF2881A10, 0xF2882A10, "VMOVL with an odd Vd"},
    {0xF460E20F, 0xF460C20F, "VLD1 of four registers from D30"},
    {0xF42F070F, 0xF420070F, "VLD1 with base register pc"},
    {0xF420072F, 0xF420071F, "VLD1 of one register with 128-bit alignment"},
    {0xF42004CF, 0xF420048F, "VLD3 with 64-bit elements"},
    {0xF4800B3F, 0xF4800B1F, "VST4 of one 32-bit lane with index_align 0011"},
    {0xF4A00FCF, 0xF4A00FDF, "VLD4 to all lanes with size 3 and a = 0"},
    {0xF4E0E30F, 0xF4E0C30F, "VLD4.8 of one lane into D30-D33"},
    {0xF4E0ED2F, 0xF4E0DD2F, "VLD2 to all lanes, spaced, into D30 and D32"},
    {0xEEC00B30, 0xEE800B30, "VDUP (core register) with B:E = 11"},
    {0xEEA10B10, 0xEEA20B10, "VDUP (core register) to Q with an odd D register"},
};

TEST(NeonDecode, UndefinedFormsDecodeAsUndefined) {
  for (const Refused& r : kRefused) {
    EXPECT_EQ(scanArm(r.word), 0u) << r.what << std::hex << " 0x" << r.word;
    EXPECT_EQ(scanThumb32(thumbTwin(r.word)), 0u) << r.what << " (Thumb)";
    u32 arm = scanArm(r.control), thumb = scanThumb32(thumbTwin(r.control));
    EXPECT_EQ(DecodeInfoTable[arm].decodeClass, kClassAdvancedSimd) << r.what << " control";
    EXPECT_EQ(DecodeInfoTable[thumb].decodeClass, kClassAdvancedSimd) << r.what << " control (Thumb)";
  }
}

// For every Advanced SIMD row, random words that match it: the handler
// refuses a word (SIGILL) exactly when the decode step takes it for an
// undefined form, so a handler reached without the decode step agrees with
// the tables. The transfers get an aligned base, so only encoding checks
// can refuse them.
TEST_F(NeonUnitTest, HandlersRefuseWhatTheDecodeStepRefuses) {
  std::mt19937 rng(77);
  u32 checked = 0, refused = 0;
  for (u32 id = 1; id < kThumb32ScanEnd; id++) {
    if (DecodeInfoTable[id].decodeClass != kClassAdvancedSimd) continue;
    bool thumb = id >= kThumb32ScanFirst;
    const DecodePattern& p = DecodePatternTable[id];
    for (u32 k = 0; k < 200; k++) {
      u32 w = p.value | (rng() & ~p.mask);
      if ((w & p.exclusionMask) == p.exclusionValue) continue;
      if (!thumb && (w >> 28) != 0xF) w = (w & 0x0FFFFFFF) | 0xE0000000;  // VDUP: condition AL
      u32 scanned = thumb ? scanThumb32(w) : scanArm(w);
      bool undefinedForm = isUndefinedForm(id, w);
      if (scanned != id && !(scanned == 0 && undefinedForm)) continue;
      reset();
      for (u32 r = 0; r < 15; r++) s->r[r] = (u32)(uptr)data + 64;
      u32 sig = run(w, thumb, id);
      EXPECT_EQ(sig == kSigIll, undefinedForm)
          << "id " << id << std::hex << " word 0x" << w << " signal " << sig;
      EXPECT_NE(sig, kSigBus) << "id " << id << std::hex << " word 0x" << w;
      checked++;
      refused += undefinedForm;
    }
  }
  EXPECT_GT(refused, 1000u);
  EXPECT_GT(checked, 20000u);
}

// ---------------------------------------------------------------------------
// Alignment faults.

struct Misaligned {
  u32 word;
  u32 offset;   // of the base from a 64-byte boundary
  bool faults;  // SIGBUS
  const char* what;
};

// Rn = r0 in every word; the write-back ones use [r0]!.
const Misaligned kMisaligned[] = {
    {0xF42007DD, 8, false, "vld1.64 {d0}, [r0:64]!"},
    {0xF42007DD, 4, true, "vld1.64 {d0}, [r0:64]!"},
    {0xF42007CD, 1, false, "vld1.64 {d0}, [r0]! (no alignment hint)"},
    {0xF420023D, 32, false, "vld1.8 {d0-d3}, [r0:256]!"},
    {0xF420023D, 16, true, "vld1.8 {d0-d3}, [r0:256]! at a 16-byte boundary"},
    {0xF40009AD, 16, false, "vst2.32 {d0, d2}, [r0:128]!"},
    {0xF40009AD, 8, true, "vst2.32 {d0, d2}, [r0:128]!"},
    {0xF480055D, 2, true, "vst2.16 {d0[1], d1[1]}, [r0:32]!"},
    {0xF480055D, 4, false, "vst2.16 {d0[1], d1[1]}, [r0:32]!"},
    {0xF4A00F9D, 4, true, "vld4.32 {d0[], d1[], d2[], d3[]}, [r0:64]!"},
    {0xF4A00FDD, 8, true, "vld4.32 {d0[], d1[], d2[], d3[]}, [r0:128]! (size field 3)"},
    {0xF4A00FDD, 16, false, "vld4.32 {d0[], d1[], d2[], d3[]}, [r0:128]! (size field 3)"},
};

TEST_F(NeonUnitTest, MisalignedHintGivesSigbusAndChangesNothing) {
  for (const Misaligned& m : kMisaligned) {
    for (bool thumb : {false, true}) {
      reset();
      u32 base = (u32)(uptr)data + 64 + m.offset;
      s->r[0] = base;
      u64 d[32];
      memcpy(d, s->d, sizeof d);
      u8 memory[256];
      memcpy(memory, data, sizeof memory);
      u32 sig = run(thumb ? thumbTwin(m.word) : m.word, thumb);
      std::string what = std::string(m.what) + (thumb ? " (Thumb)" : " (ARM)");
      if (!m.faults) {
        EXPECT_EQ(sig, 0u) << what;
        EXPECT_NE(s->r[0], base) << what << ": written back";
        continue;
      }
      EXPECT_EQ(sig, kSigBus) << what;
      EXPECT_EQ(raisedCode, kBusAdraln) << what;
      EXPECT_EQ(raisedAddress, base) << what;
      EXPECT_EQ(s->r[15], codeAddress()) << what;
      EXPECT_EQ(s->r[0], base) << what << ": no write-back";
      EXPECT_EQ(memcmp(d, s->d, sizeof d), 0) << what << ": registers";
      EXPECT_EQ(memcmp(memory, data, sizeof memory), 0) << what << ": memory";
    }
  }
}

// ---------------------------------------------------------------------------
// Float lanes: the standard FPSCR value whatever the guest's FPSCR says.

struct FloatCase {
  u32 word;  // d0 := f(d1, d2) (d0 also the accumulator)
  u32 d0, d1, d2;
  u32 expect;
  const char* what;
};

const FloatCase kFloat[] = {
    {0xF2010D02, 0, 0x7F800001, 0x3F800000, 0x7FC00000, "vadd.f32 of a signalling NaN"},
    {0xF2010D02, 0, 0x3F800000, 0xFF800005, 0x7FC00000, "vadd.f32 of a NaN in the second operand"},
    {0xF2210D02, 0, 0xFFC00001, 0x3F800000, 0x7FC00000, "vsub.f32 of a negative quiet NaN"},
    {0xF3210D02, 0, 0xFF800001, 0x00000000, 0x7FC00000, "vabd.f32 of a NaN"},
    {0xF3010D02, 0, 0x7FC00123, 0x3F800000, 0x7FC00000, "vpadd.f32 of a NaN"},
    {0xF2010D12, 0x7F800001, 0x3F800000, 0x3F800000, 0x7FC00000, "vmla.f32 with a NaN accumulator"},
    {0xF2210D12, 0x7F800001, 0, 0x7F800000, 0x7FC00000, "vmls.f32 with a NaN accumulator and product"},
    {0xF2A10142, 0x7F800001, 0x3F800000, 0x3F800000, 0x7FC00000, "vmla.f32 by scalar with a NaN accumulator"},
    {0xF3010D12, 0, 0x0D800000, 0x30800000, 0, "vmul.f32 of 2^-100 and 2^-30 (a denormal product)"},
    {0xF2010D02, 0, 0x00400000, 0x80000000, 0, "vadd.f32 of a positive denormal and -0"},
    {0xF2010D02, 0, 0x80400000, 0x80000000, 0x80000000, "vadd.f32 of a negative denormal and -0"},
    {0xF2010D02, 0, 0x3F800000, 0x33C00000, 0x3F800001, "vadd.f32 rounds to nearest"},
    {0xF3BB0701, 0, 0xBF400000, 0, 0x00000000, "vcvt.s32.f32 truncates -0.75 to 0"},
};

TEST_F(NeonUnitTest, FloatLanesUseTheStandardFpscrValue) {
  // DN and FZ clear, round towards zero: none of it may show.
  for (const FloatCase& c : kFloat) {
    for (bool thumb : {false, true}) {
      reset();
      writeFpscrFields(s, 0x00C00000);
      u32* w = (u32*)(void*)s->d;
      w[0] = c.d0, w[1] = c.d0, w[2] = c.d1, w[3] = c.d1, w[4] = c.d2, w[5] = c.d2;
      u32 before = s->mxcsrImage;
      ASSERT_EQ(run(thumb ? thumbTwin(c.word) : c.word, thumb), 0u) << c.what;
      EXPECT_EQ(w[0], c.expect) << c.what << std::hex << " got 0x" << w[0];
      EXPECT_EQ(s->mxcsrImage & 0xFFC0, before & 0xFFC0) << c.what << ": modes of the guest's MXCSR";
    }
  }
}

// ---------------------------------------------------------------------------
// Condition and IT state.

TEST_F(NeonUnitTest, ConditionOutcomesAndTheItState) {
  initInterpreterProfile();
  ConditionHistoryEntry& entry = ConditionHistoryTable[conditionHistoryIndex(codeAddress())];
  // Thumb VADD.I8 d0, d1, d2 in an IT block whose condition (EQ) fails:
  // nothing written, the IT state advanced, a 0 in the history.
  entry = ConditionHistoryEntry{};
  s->z = 0;
  s->itState = 0x04;  // ITT EQ: the first of two instructions
  u64 d0 = s->d[0];
  EXPECT_EQ(run(0xEF010802, true), 0u);
  EXPECT_EQ(s->d[0], d0);
  EXPECT_EQ(s->itState, 0x08);
  EXPECT_EQ(entry.tag, conditionHistoryTag(codeAddress()));
  EXPECT_EQ(entry.history & 1, 0);
  // Outside an IT block it runs whatever the flags, and records nothing.
  entry = ConditionHistoryEntry{};
  s->itState = 0;
  EXPECT_EQ(run(0xEF010802, true), 0u);
  EXPECT_NE(s->d[0], d0);
  EXPECT_EQ(entry.tag, 0);
  // ARM VDUP.32 d1, r6: condition AL records nothing, a failing NE only the
  // history, a passing one the result and a 1.
  reset();
  s->r[6] = 0x12345678;
  EXPECT_EQ(run(0xEE816B10, false), 0u);
  EXPECT_EQ(s->d[1], 0x1234567812345678ull);
  EXPECT_EQ(entry.tag, 0);
  reset();
  s->r[6] = 0x12345678;
  s->z = 1;
  u64 d1 = s->d[1];
  EXPECT_EQ(run(0x1E816B10, false), 0u);
  EXPECT_EQ(s->d[1], d1);
  EXPECT_EQ(entry.tag, conditionHistoryTag(codeAddress()));
  EXPECT_EQ(entry.history, 0);
  s->z = 0;
  EXPECT_EQ(run(0x1E816B10, false), 0u);
  EXPECT_EQ(s->d[1], 0x1234567812345678ull);
  EXPECT_EQ(entry.history, 1);
}

// ---------------------------------------------------------------------------
// Big-endian data: every element byte-reversed within its size.

TEST_F(NeonUnitTest, BigEndianDataSwapsEachElement) {
  struct Row {
    u32 word;
    u64 expect;
    const char* what;
  };
  const Row rows[] = {
      {0xF420074F, 0x0000000000000000, "vld1.16 {d0}, [r0]"},
      {0xF42007CF, 0, "vld1.64 {d0}, [r0]"},
      {0xF420070F, 0, "vld1.8 {d0}, [r0]"},
  };
  for (const Row& r : rows) {
    reset();
    s->bigEndianData = 1;
    s->r[0] = (u32)(uptr)data;
    ASSERT_EQ(run(r.word, false), 0u) << r.what;
    u64 little;
    memcpy(&little, data, 8);
    u64 want = little;
    u32 size = (r.word >> 6) & 3;
    if (size == 1) {
      want = 0;
      for (u32 i = 0; i < 4; i++) want |= (u64)__builtin_bswap16((u16)(little >> (16 * i))) << (16 * i);
    } else if (size == 3) {
      want = __builtin_bswap64(little);
    }
    EXPECT_EQ(s->d[0], want) << r.what;
  }
  // A store swaps the same way: vst1.32 {d0}, [r0].
  reset();
  s->bigEndianData = 1;
  s->r[0] = (u32)(uptr)data;
  s->d[0] = 0x1122334455667788ull;
  ASSERT_EQ(run(0xF400078F, false), 0u);
  const u8 want[8] = {0x55, 0x66, 0x77, 0x88, 0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(memcmp(data, want, 8), 0);
}

// ---------------------------------------------------------------------------
// Vd equal to Vm in the two-register permutes: the architecture leaves the
// result UNKNOWN; the register ends with the value computed for Vm.

TEST_F(NeonUnitTest, PermutesOfARegisterWithItself) {
  struct Row {
    u32 word;
    u64 expect;
    const char* what;
  };
  // d3 holds byte i in lane i.
  const Row rows[] = {
      {0xF3B23183, 0x0707060605050404ull, "vzip.8 d3, d3: Vm's value is the high interleave"},
      {0xF3B23103, 0x0705030107050301ull, "vuzp.8 d3, d3: the odd elements"},
      {0xF3B23083, 0x0707050503030101ull, "vtrn.8 d3, d3"},
  };
  for (const Row& r : rows) {
    reset();
    s->d[3] = 0x0706050403020100ull;
    ASSERT_EQ(run(r.word, false), 0u) << r.what;
    EXPECT_EQ(s->d[3], r.expect) << r.what << std::hex << " got 0x" << s->d[3];
  }
}

}  // namespace
