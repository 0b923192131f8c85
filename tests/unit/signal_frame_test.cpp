// The ARM Linux signal frame: every field at its byte offset (siginfo,
// ucontext, sigcontext, uc_sigmask, the VFP record in uc_regspace), the
// CPSR with flags, Q, GE, IT, E, T and the user mode, the frame's place
// below the sp or on the alternate stack, the registers at handler entry,
// and sigreturn's restore of registers, flags and VFP state.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "runtime/signal_frames.h"
#include "runtime/signals.h"

namespace {

// Copies the bytes out, so an offset needs no particular alignment. Nothing checks the range: the
// caller keeps offset + 4 within the vector.
u32 word(const std::vector<u8>& f, u32 offset) {
  u32 v;
  memcpy(&v, f.data() + offset, 4);
  return v;
}

// A state whose registers all differ, so that a value stored in the wrong slot shows up: r4 holds
// 0x1004, and only the sp and the pc get values of their own.
GuestCpuState sampleState() {
  GuestCpuState s = {};
  for (u32 i = 0; i < 16; i++) s.r[i] = 0x1000 + i;
  s.r[13] = 0x80000;
  s.r[15] = 0x8000;
  s.pcSplit = 1;
  s.isaState = kIsaArm;
  // Bit 8 is the inverse of carry: set means C is 0. N and Z are bits 15 and 14, and V is bit 0.
  s.flags = 0x100;  // C clear
  s.mxcsrImage = 0x1F80;
  // Each byte of d[i] is i, so d5 is 0x0505050505050505 and either half identifies its register.
  for (u32 i = 0; i < 32; i++) s.d[i] = 0x0101010101010101ull * i;
  return s;
}

// The siginfo is static because the request keeps only a pointer to it. Every call clears and
// refills that one record, so all requests share it. The default mask has different halves, 3 low
// and 5 high, to tell the two words apart.
FrameRequest request(u32 flags, u32 handler = 0x20000, u64 mask = 0x0000000500000003ull) {
  static HostSiginfo info;
  memset(&info, 0, sizeof info);
  info.signo = 10;
  info.code = -6;
  info.sender.pid = 77;
  FrameRequest r = {};
  r.sig = 10;
  r.flags = flags;
  r.handler = handler;
  r.restorer = 0x30000;
  r.info = &info;
  r.savedMask = mask;
  return r;
}

TEST(SignalFrame, RtFrameFieldsAtTheirOffsets) {
  GuestCpuState s = sampleState();
  s.fpscrNzcv = 0xA;
  s.fpLen = 2;
  FrameRequest r = request(kSaSiginfo);
  // The 0xEE fill makes the checks for zero count: such a field passes only if fillSignalFrame
  // wrote it.
  std::vector<u8> f(kRtSigframeSize, 0xEE);
  fillSignalFrame(f.data(), 0x70000, &s, &r);
  EXPECT_EQ(word(f, 0), 10u) << "si_signo";
  EXPECT_EQ(word(f, 8), (u32)-6) << "si_code";
  EXPECT_EQ(word(f, 12), 77u) << "si_pid";
  const u32 uc = 128;
  EXPECT_EQ(word(f, uc + 0), 0u) << "uc_flags";
  EXPECT_EQ(word(f, uc + 4), 0u) << "uc_link";
  EXPECT_EQ(word(f, uc + 12), 2u) << "uc_stack.ss_flags: no alternate stack";
  EXPECT_EQ(word(f, uc + 20), 0u) << "trap_no";
  EXPECT_EQ(word(f, uc + 24), 0u) << "error_code";
  EXPECT_EQ(word(f, uc + 28), 3u) << "oldmask: the low word";
  for (u32 i = 0; i < 11; i++) EXPECT_EQ(word(f, uc + 32 + 4 * i), 0x1000 + i) << "arm_r" << i;
  EXPECT_EQ(word(f, uc + 76), 0x100bu) << "arm_fp";
  EXPECT_EQ(word(f, uc + 80), 0x100cu) << "arm_ip";
  EXPECT_EQ(word(f, uc + 84), 0x80000u) << "arm_sp";
  EXPECT_EQ(word(f, uc + 88), 0x100eu) << "arm_lr";
  EXPECT_EQ(word(f, uc + 92), 0x8000u) << "arm_pc";
  EXPECT_EQ(word(f, uc + 96), 0x10u) << "arm_cpsr: user mode, ARM, flags clear";
  EXPECT_EQ(word(f, uc + 100), 0u) << "fault_address";
  EXPECT_EQ(word(f, uc + 104), 3u) << "uc_sigmask";
  EXPECT_EQ(word(f, uc + 108), 5u);
  // The record's 288 bytes run from here to uc + 520, where the zero word ends the list. The 32
  // doubles start at 8 and take 256 bytes, which puts the fpscr at 264.
  const u32 vfp = uc + 232;
  EXPECT_EQ(word(f, vfp), 0x56465001u) << "VFP magic";
  EXPECT_EQ(word(f, vfp + 4), 288u) << "VFP record size";
  EXPECT_EQ(word(f, vfp + 8 + 8 * 5), 0x05050505u) << "d5";
  EXPECT_EQ(word(f, vfp + 8 + 8 * 31 + 4), 0x1f1f1f1fu) << "d31, high word";
  // fpscrNzcv 0xA lands in the top four bits (0xA0000000) and fpLen 2 at bit 16 (0x00020000).
  EXPECT_EQ(word(f, vfp + 264), 0xA0020000u) << "fpscr: NZCV and the vector length";
  EXPECT_EQ(word(f, vfp + 272), 0x40000000u) << "fpexc";
  EXPECT_EQ(word(f, uc + 520), 0u) << "the record list ends";
}

TEST(SignalFrame, PlainFrameAndItsPlace) {
  GuestCpuState s = sampleState();
  FrameRequest r = request(0);
  // Starts as true, so the false expected below has to come from the call.
  bool onAlt = true;
  u32 at = signalFrameAddress(&s, &r, &onAlt);
  // 64 bytes below the sp stay untouched, then comes the 760-byte frame, rounded down to 8:
  // 0x80000 - 824 = 0x7FCC8.
  EXPECT_EQ(at, (0x80000u - 64 - 760) & ~7u);
  EXPECT_FALSE(onAlt);
  std::vector<u8> f(kSigframeSize);
  fillSignalFrame(f.data(), at, &s, &r);
  EXPECT_EQ(word(f, 0), 0x5ac3c35au) << "uc_flags of a frame without SA_SIGINFO";
  EXPECT_EQ(word(f, 32), 0x1000u) << "arm_r0 right after the ucontext's head";

  r = request(kSaSiginfo);
  s.r[13] = 0x80003;
  at = signalFrameAddress(&s, &r, &onAlt);
  EXPECT_EQ(at % 8, 0u);
  // 888 is the 760 of the plain frame plus 128 of siginfo. The odd sp gives 0x7FC4B, rounded down
  // to 0x7FC48; rounding up would eat into the 64-byte gap.
  EXPECT_EQ(at, (0x80003u - 64 - 888) & ~7u);

  // SA_ONSTACK: the alternate stack's top, unless already on it or it is
  // disabled.
  r = request(kSaSiginfo | kSaOnstack);
  r.altSp = 0x40000;
  r.altSize = 0x8000;
  at = signalFrameAddress(&s, &r, &onAlt);
  // A switch to the alternate stack starts at its top, 0x40000 + 0x8000, and leaves no 64-byte
  // gap: 0x48000 - 888 = 0x47C88.
  EXPECT_EQ(at, (0x48000u - 888) & ~7u);
  EXPECT_TRUE(onAlt);
  // This sp lies inside 0x40000 to 0x48000. Starting again at the top would overwrite the frames
  // already there, so the frame goes below the sp, gap included.
  s.r[13] = 0x44000;
  at = signalFrameAddress(&s, &r, &onAlt);
  EXPECT_EQ(at, (0x44000u - 64 - 888) & ~7u) << "nested on the alternate stack";
  EXPECT_TRUE(onAlt);
  fillSignalFrame(f.data(), at, &s, &r);
  r.altFlags = 2;
  s.r[13] = 0x80000;
  at = signalFrameAddress(&s, &r, &onAlt);
  EXPECT_EQ(at, (0x80000u - 64 - 888) & ~7u) << "disabled";
  EXPECT_FALSE(onAlt);
}

// ss_flags follows from where the interrupted sp lies, even though this request lacks kSaOnstack:
// 1 inside the alternate stack, 0 outside it. With no stack set it is 2, as the first test
// expects.
TEST(SignalFrame, UcStackDescribesTheInterruptedStack) {
  GuestCpuState s = sampleState();
  FrameRequest r = request(kSaSiginfo);
  r.altSp = 0x40000;
  r.altSize = 0x8000;
  std::vector<u8> f(kRtSigframeSize);
  s.r[13] = 0x44000;
  fillSignalFrame(f.data(), 0, &s, &r);
  EXPECT_EQ(word(f, 128 + 8), 0x40000u);
  EXPECT_EQ(word(f, 128 + 12), 1u) << "SS_ONSTACK";
  EXPECT_EQ(word(f, 128 + 16), 0x8000u);
  s.r[13] = 0x80000;
  fillSignalFrame(f.data(), 0, &s, &r);
  EXPECT_EQ(word(f, 128 + 12), 0u);
}

// One CPSR value with the state it stands for, used in both directions. Only the first and last GE
// bytes vary; the middle two stay 0.
struct CpsrCase {
  const char* name;
  u32 flags;
  u32 q;
  u8 ge0, ge3;
  u8 bigEndian, it;
  u32 pcSplit, isa, r15;
  u32 cpsr;
};
// The IT state is split in the CPSR. For 0xA7 the low two bits (11) go to bits 25 and 26, giving
// 0x06000000, and the upper six (101001) to bits 10 to 15, giving 0xA400; T and user mode add
// 0x30. GE bytes 0 and 3 become bits 16 and 19.
const CpsrCase kCpsrCases[] = {
    {"nothing set", 0x100, 0, 0, 0, 0, 0, 1, kIsaArm, 0x8000, 0x10},
    {"N Z C V", 0xC001, 0, 0, 0, 0, 0, 1, kIsaArm, 0x8000, 0xF0000010},
    {"carry clear, overflow", 0x101, 0, 0, 0, 0, 0, 1, kIsaArm, 0x8000, 0x10000010},
    {"Q and GE", 0x100, 1, 0xFF, 0xFF, 0, 0, 1, kIsaArm, 0x8000, 0x08090010},
    {"E", 0x100, 0, 0, 0, 1, 0, 1, kIsaArm, 0x8000, 0x210},
    {"Thumb by isaState", 0x100, 0, 0, 0, 0, 0, 1, kIsaThumb, 0x8002, 0x30},
    {"Thumb by pc bit 0", 0x100, 0, 0, 0, 0, 0, 0, kIsaArm, 0x8003, 0x30},
    {"IT state", 0x100, 0, 0, 0, 0, 0xA7, 1, kIsaThumb, 0x8002, 0x0600A430},
};

TEST(SignalFrame, CpsrComposedAndAppliedBack) {
  for (const CpsrCase& c : kCpsrCases) {
    GuestCpuState s = sampleState();
    s.flags = c.flags | 0xF0000;  // bits without meaning stay as they are
    s.q = c.q;
    s.ge[0] = c.ge0;
    s.ge[3] = c.ge3;
    s.bigEndianData = c.bigEndian;
    s.itState = c.it;
    // With pcSplit 1 isaState decides between ARM and Thumb; with 0 it is bit 0 of r15.
    s.pcSplit = c.pcSplit;
    s.isaState = c.isa;
    s.r[15] = c.r15;
    EXPECT_EQ(composeFrameCpsr(&s), c.cpsr) << c.name;
    GuestCpuState back = sampleState();
    // Starts with N, Z and carry set and the whole low byte full, so applying must clear as well
    // as set: for V the low byte has to end as exactly 1, not 0xFF.
    back.flags = 0xF0000 | 0xC0FF;
    applyFrameCpsr(&back, c.cpsr);
    EXPECT_EQ(back.flags, c.flags | 0xF0000) << c.name;
    EXPECT_EQ(back.q, c.q) << c.name;
    EXPECT_EQ(back.ge[0], c.ge0) << c.name;
    EXPECT_EQ(back.ge[3], c.ge3) << c.name;
    EXPECT_EQ(back.bigEndianData, c.bigEndian) << c.name;
    EXPECT_EQ(back.itState, c.it) << c.name;
  }
}

struct EntryCase {
  u32 flags;
  u32 handler;
  u32 lrOffset;  // into GuestSigreturnCode, or ~0 for the restorer
};
// Bit 0 of the handler and kSaSiginfo together pick one of four return sequences, at 0, 8, 16 and
// 20. The + 1 is the Thumb bit in lr, without which the handler would return in ARM state. A
// restorer replaces them all and is passed on unchanged, even for a Thumb handler.
const EntryCase kEntryCases[] = {
    {0, 0x20000, 0},
    {kSaSiginfo, 0x20000, 8},
    {0, 0x20001, 16 + 1},
    {kSaSiginfo, 0x20001, 20 + 1},
    {kSaSiginfo | kSaRestorer, 0x20001, ~0u},
};

TEST(SignalFrame, HandlerEntry) {
  for (const EntryCase& c : kEntryCases) {
    GuestCpuState s = sampleState();
    // Both are nonzero so that the reset shows. A leftover IT state would make the handler's first
    // instructions conditional.
    s.itState = 0x18;
    s.fpLen = 3;
    FrameRequest r = request(c.flags, c.handler);
    enterSignalHandler(&s, 0x7f000, &r);
    EXPECT_EQ(s.r[0], 10u);
    EXPECT_EQ(s.r[13], 0x7f000u);
    EXPECT_EQ(s.r[15], c.handler);
    EXPECT_EQ(s.pcSplit, 0u) << "bit 0 of the handler selects Thumb";
    EXPECT_EQ(s.itState, 0u);
    EXPECT_EQ(s.fpLen, 0u);
    if (c.flags & kSaSiginfo) {
      EXPECT_EQ(s.r[1], 0x7f000u) << "siginfo";
      EXPECT_EQ(s.r[2], 0x7f000u + 128) << "ucontext";
    } else {
      EXPECT_EQ(s.r[1], 0x1001u);
      EXPECT_EQ(s.r[2], 0x1002u);
    }
    u32 lr = c.lrOffset == ~0u ? 0x30000u : (u32)(uptr)GuestSigreturnCode + c.lrOffset;
    EXPECT_EQ(s.r[14], lr) << c.flags << " " << c.handler;
  }
}

TEST(SignalFrame, RestoreRegistersFlagsAndVfp) {
  GuestCpuState s = sampleState();
  s.flags = 0;  // carry set
  s.itState = 0x38;
  s.pcSplit = 1;
  s.isaState = kIsaThumb;
  s.r[15] = 0x9002;
  FrameRequest r = request(kSaSiginfo);
  std::vector<u8> f(kRtSigframeSize);
  fillSignalFrame(f.data(), 0, &s, &r);
  // The struct overlays the buffer, so the edits made through it below are what
  // restoreFrameRegisters reads.
  ArmRtSigframe* frame = (ArmRtSigframe*)f.data();
  ArmSigcontext& mc = frame->sig.uc.mc;
  EXPECT_EQ(mc.pc, 0x9002u) << "no Thumb bit in the pc";
  EXPECT_TRUE(mc.cpsr & kCpsrT);
  // A handler clears carry, sets r4 and d7 and the FPSCR's rounding mode.
  mc.cpsr &= ~kCpsrC;
  mc.r[4] = 0x4444;
  frame->sig.uc.aux.vfp.fpregs[7] = 0x7777;
  // Rounding mode 3 means toward zero both here and in bits 13 and 14 of the MXCSR; modes 1 and 2
  // have swapped meanings in the two registers.
  frame->sig.uc.aux.vfp.fpscr = 3u << 22;
  GuestCpuState back = sampleState();
  restoreFrameRegisters(&back, &frame->sig.uc);
  EXPECT_EQ(back.r[4], 0x4444u);
  // The frame keeps 0x9002 and T apart; the restore joins them into 0x9003 and clears pcSplit, so
  // that bit 0 carries the state from then on.
  EXPECT_EQ(back.r[15], 0x9003u) << "Thumb: an interworking pc";
  EXPECT_EQ(back.pcSplit, 0u);
  EXPECT_EQ(back.flags & 0x100, 0x100u) << "carry clear";
  EXPECT_EQ(back.itState, 0x38);
  EXPECT_EQ(back.d[7], 0x7777u);
  EXPECT_EQ(back.mxcsrImage & 0x6000, 0x6000u) << "round toward zero";
  // ARM state: the pc as stored; a pc with bit 0 set is taken as Thumb.
  mc.cpsr &= ~kCpsrT;
  mc.pc = 0xA000;
  restoreFrameRegisters(&back, &frame->sig.uc);
  EXPECT_EQ(back.r[15], 0xA000u);
  mc.pc = 0xA001;
  restoreFrameRegisters(&back, &frame->sig.uc);
  EXPECT_EQ(back.r[15], 0xA001u);
  // A record that is not the VFP one leaves the VFP state alone.
  frame->sig.uc.aux.vfp.magic = 0x12345678;
  // Differs from the 0x7777 still in the frame, so a restore that ignored the magic would be
  // noticed.
  back.d[7] = 1;
  restoreFrameRegisters(&back, &frame->sig.uc);
  EXPECT_EQ(back.d[7], 1u);
}

}  // namespace
