// The GuestStateMap: a real fault in translated code, rebuilt into the
// guest state before the faulting instruction; the flag word from every
// flag state; vector registers put back into their homes.
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include "backend/guest_state_map.h"
#include "tests/unit/backend_support.h"

using namespace bt;

namespace {

u32 r(u32 n) { return guestCoreReg(n); }
const u32 t0 = RegIdGprTemp0;

sigjmp_buf faultJump;
ucontext_t faultContext;

void onFault(int, siginfo_t*, void* context) {
  faultContext = *(ucontext_t*)context;
  siglongjmp(faultJump, 1);
}

// r3 += 5 and a compare whose flags stay in EFLAGS, then a load from
// guest memory that faults: the rebuilt state has r3 from its host
// register and the compare's flags.
TEST(GuestStateMap, RebuildsStateAtARealFault) {
  Unit u;
  u.s->liveMapMask = 0xF;
  IrBlock* b = u.block(0x8000, 100, true);
  u.s->lazyFlags = kLazyFlagsAtStart;
  irDRI(b, X86_ADD, kSize32, r(3), r(3), 5);
  u.s->nodeGuestAddress = 0x8004;
  irRR(b, X86_CMP, kSize32, r(0), r(1))->flags |= kNodeFlagsUsed;
  u.s->lazyFlags = 0xC101;  // the compare's flags, all four in EFLAGS
  u.s->nodeGuestAddress = 0x8008;
  irDM(b, X86_MOV, kSize32, t0, r(2), 0, 0, 0, DS);
  irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(4), DS, t0);
  u.exitJump(b, 0x800C);
  ASSERT_EQ(u.translate(), 0);
  const GuestStateMap* map = (const GuestStateMap*)(uptr)u.s->installRecord.guestStateMap;
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(map->flags & kGuestStatePrecise);
  EXPECT_NE(map->corePlace[3], 0) << "r3 lives in a host register";
  Executable x(u);
  GuestBlock g;
  g.tb->cpu.r[0] = 1;
  g.tb->cpu.r[1] = 2;  // 1 - 2: negative, borrow
  g.tb->cpu.r[2] = 0x10;  // unmapped
  g.tb->cpu.r[3] = 100;
  g.tb->cpu.flags = 0x4000;  // Z set before the compare
  struct sigaction action = {}, old;
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, &old);
  volatile bool faulted = false;
  if (sigsetjmp(faultJump, 1) == 0)
    g.run(x);
  else
    faulted = true;
  sigaction(SIGSEGV, &old, nullptr);
  ASSERT_TRUE(faulted);
  const greg_t* gr = faultContext.uc_mcontext.gregs;
  HostRegisterState host = {};
  host.gpr[0] = (u32)gr[REG_EAX];
  host.gpr[1] = (u32)gr[REG_ECX];
  host.gpr[2] = (u32)gr[REG_EDX];
  host.gpr[3] = (u32)gr[REG_EBX];
  host.gpr[4] = (u32)gr[REG_ESP];
  host.gpr[5] = (u32)gr[REG_EBP];
  host.gpr[6] = (u32)gr[REG_ESI];
  host.gpr[7] = (u32)gr[REG_EDI];
  host.eflags = (u32)gr[REG_EFL];
  u32 offset = (u32)gr[REG_EIP] - (u32)(uptr)x.code;
  EXPECT_EQ(rebuildGuestState(map, offset, &host, g.tb), 1u);
  EXPECT_EQ(g.tb->cpu.r[3], 105u) << "the value held in the host register, not the stale home";
  EXPECT_EQ(g.tb->cpu.r[2], 0x10u);
  EXPECT_EQ(g.tb->cpu.flags & 0xC101u, 0x8100u) << "N set, Z clear, C clear (borrow), V clear";
}

// The flag word by flag state: each flag from EFLAGS when the state says
// so, else from its captured place.
TEST(GuestStateMap, FlagWordByState) {
  const u32 SF = 0x80, ZF = 0x40, CF = 1, OF = 0x800;
  struct Row {
    u32 state, eflags, eax, carry, word;
    const char* what;
  };
  const Row rows[] = {
      {0, SF | ZF | CF | OF, 0x0000, 0, 0x0000, "no state: the captured word"},
      {kFlagStateKnown | kFlagStateCaptured, SF, 0xC101, 0, 0xC101, "captured"},
      {kFlagStateKnown | 0x0F, SF | CF | OF, 0x4000, 0, 0x8101, "all four in EFLAGS"},
      {kFlagStateKnown | kFlagStateN | kFlagStateZ, ZF, 0x0101, 0, 0x4101, "N and Z in EFLAGS, C and V captured"},
      {kFlagStateKnown | kFlagStateN | kFlagStateZ | kFlagStateCarryPending, 0, 0x0100, 0, 0x0000,
       "a pending carry: C from the carry register"},
      {kFlagStateKnown | kFlagStateCarryPending, 0, 0x0000, 1, 0x0100, "the carry register holds the inverse of C"},
      {kFlagStateKnown | kFlagStateV, OF, 0x0000, 0, 0x0001, "V alone in EFLAGS"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(guestFlagWordOf(row.state, row.eflags, row.eax, row.carry), row.word) << row.what;
}

// Vector views in XMM registers go back to their homes, each with its own
// width; the flag state is the last point's at or before the offset.
TEST(GuestStateMap, VectorViewsAndFlagPoints) {
  alignas(16) u8 buffer[kGuestStateMapHeader + 2 * sizeof(GuestFlagPoint)] = {};
  GuestStateMap* m = (GuestStateMap*)buffer;
  m->size = sizeof buffer;
  m->flags = kGuestStatePrecise;
  m->vectorPlace[1] = 1 + 3;        // S3 in XMM1
  m->vectorPlace[2] = 1 + 32 + 2;   // D2 in XMM2
  m->vectorPlace[7] = 1 + 64 + 3;   // Q3 in XMM7
  m->pointCount = 2;
  m->preciseEnd = 0xFFFF;  // no helper call
  m->points[0] = {0x10, (u8)(kFlagStateKnown | kFlagStateZ), 0};
  m->points[1] = {0x40, (u8)(kFlagStateKnown | kFlagStateCaptured), 0};
  alignas(16) u8 xmm[8][16];
  for (u32 i = 0; i < 8; i++) memset(xmm[i], 0x10 * i + 1, 16);
  GuestBlock g;
  HostRegisterState host = {};
  host.xmm = &xmm[0][0];
  host.eflags = 0x40;
  host.gpr[0] = 0x0000;
  rebuildGuestState(m, 0x3F, &host, g.tb);
  const u8* homes = (const u8*)g.tb->cpu.d;
  EXPECT_EQ(homes[11], 0x00) << "S3 is bytes 12-15";
  EXPECT_EQ(homes[12], 0x11);
  EXPECT_EQ(homes[15], 0x11);
  EXPECT_EQ(homes[16], 0x21) << "D2 is bytes 16-23";
  EXPECT_EQ(homes[16 + 7], 0x21);
  EXPECT_EQ(homes[24], 0x00) << "D2 is eight bytes";
  EXPECT_EQ(homes[48], 0x71);
  EXPECT_EQ(homes[63], 0x71);
  EXPECT_EQ(g.tb->cpu.flags & 0xC101u, 0x4000u) << "offset 0x3f: the first point's state, Z from ZF";
  rebuildGuestState(m, 0x40, &host, g.tb);
  EXPECT_EQ(g.tb->cpu.flags & 0xC101u, 0x0000u) << "offset 0x40: the captured word";
}

// A helper call may change host registers whose restores the clean-up
// dropped: the places of host registers hold up to the unit's first call
// only, and in a unit with a loop and a call nowhere.
TEST(GuestStateMap, PlacesHoldUntilTheFirstHelperCall) {
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop ? "with a loop" : "straight");
    Unit u;
    u.s->liveMapMask = 0x8;
    if (loop) u.s->unitFlags |= kUnitHasLoop;
    IrBlock* b = u.block(0x8000, 100, true);
    irDRI(b, X86_ADD, kSize32, r(3), r(3), 5);
    irDM(b, X86_MOV, kSize32, t0, r(3), 0, 0, 0, DS);
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(4), DS, t0);
    irI(b, X86_CALL_NEAR, 0x1000)->flags |= kNodeRelocate;
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(3), DS, r(3));
    u.exitJump(b, 0x800C);
    ASSERT_EQ(u.translate(), 0);
    const GuestStateMap* map = (const GuestStateMap*)(uptr)u.s->installRecord.guestStateMap;
    ASSERT_NE(map, nullptr);
    const u8* code = u.s->installRecord.code;
    u32 call = 0;
    while (call < u.s->installRecord.codeSize && code[call] != 0xE8) call++;
    ASSERT_EQ(map->preciseEnd, call) << "the call's offset";
    u32 place = map->corePlace[3];
    ASSERT_GE(place, 1u) << "r3 lives in a host register";
    GuestBlock g;
    HostRegisterState host = {};
    host.gpr[place - 1] = 0x1234;
    g.tb->cpu.r[3] = 7;
    EXPECT_EQ(rebuildGuestState(map, call - 1, &host, g.tb), loop ? 0u : 1u);
    EXPECT_EQ(g.tb->cpu.r[3], 0x1234u) << "before the call the host register holds r3";
    g.tb->cpu.r[3] = 7;
    EXPECT_EQ(rebuildGuestState(map, call + 5, &host, g.tb), 0u);
    EXPECT_EQ(g.tb->cpu.r[3], 7u) << "past the call no host register is read";
  }
}

// The fault's MXCSR is the guest's image, unless the unit runs with a fixed
// MXCSR (Advanced SIMD float, inline soft-float): the map says so, and the
// guest's own MXCSR stays the image its entry stored.
TEST(GuestStateMap, FixedMxcsrUnitsKeepTheImage) {
  for (u32 unitFlags : {0u, (u32)kUnitSimdFloat, (u32)kUnitSoftFloatMxcsr}) {
    SCOPED_TRACE(unitFlags);
    Unit u;
    u.s->unitFlags |= (u16)unitFlags;
    IrBlock* b = u.block(0x8000, 100, true);
    irDM(b, X86_MOV, kSize32, t0, r(3), 0, 0, 0, DS);
    u.exitJump(b, 0x8004);
    ASSERT_EQ(u.translate(), 0);
    const GuestStateMap* map = (const GuestStateMap*)(uptr)u.s->installRecord.guestStateMap;
    ASSERT_NE(map, nullptr);
    EXPECT_EQ((map->flags & kGuestStateFixedMxcsr) != 0, unitFlags != 0);
    GuestBlock g;
    g.tb->cpu.mxcsrImage = 0x7F80;  // the guest's, as its entry stored it
    u32 faultMxcsr = 0x9FC1;        // the fixed value with an exception flag
    HostRegisterState host = {};
    host.mxcsr = &faultMxcsr;
    rebuildGuestState(map, 0, &host, g.tb);
    EXPECT_EQ(g.tb->cpu.mxcsrImage, unitFlags ? 0x7F80u : 0x9FC1u);
  }
}

}  // namespace
