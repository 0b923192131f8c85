// The GuestStateMap: a real fault in translated code from either allocator,
// rebuilt into the guest state before the faulting instruction; places past
// a helper call; the flag word from every flag state; vector views put back
// into their homes; a handler's registers put into their places.
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include "codecache/guest_state_map.h"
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

HostRegisterState hostOf(const ucontext_t& c) {
  const greg_t* gr = c.uc_mcontext.gregs;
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
  return host;
}

const GuestStateMap* mapOf(const Unit& u) { return (const GuestStateMap*)(uptr)u.s->installRecord.guestStateMap; }

// Runs the unit's code until its load from guest memory faults: the host
// registers there and the offset of the faulting instruction.
bool runToFault(Unit& u, GuestBlock& g, HostRegisterState* host, u32* offset) {
  Executable x(u);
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
  if (!faulted) return false;
  *host = hostOf(faultContext);
  *offset = (u32)faultContext.uc_mcontext.gregs[REG_EIP] - (u32)(uptr)x.code;
  return true;
}

// r3 += 5, r5 := r6 + 7 and a compare whose flags stay in EFLAGS; r7 doubled
// and written back; then a load from guest memory that faults, and the
// write-backs after it. Under either allocator the rebuilt state has the
// values held in host registers, not the stale homes, and the compare's
// flags.
TEST(GuestStateMap, RebuildsStateAtARealFault) {
  for (u32 large : {0u, 1u}) {
    SCOPED_TRACE(large ? "global allocator" : "local allocator");
    Unit u;
    u.s->largeUnit = large;
    u.s->liveMapMask = 0xEF;
    IrBlock* b = u.block(0x8000, 100, true);
    u.s->lazyFlags = kLazyFlagsAtStart;
    irDRI(b, X86_ADD, kSize32, r(3), r(3), 5);
    irDRI(b, X86_ADD, kSize32, r(5), r(6), 7);
    irDRI(b, X86_SHL, kSize32, r(7), r(7), 1);
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(7), DS, r(7));
    u.s->nodeGuestAddress = 0x8004;
    irRR(b, X86_CMP, kSize32, r(0), r(1))->flags |= kNodeFlagsUsed;
    u.s->lazyFlags = 0xC101;  // the compare's flags, all four in EFLAGS
    u.s->nodeGuestAddress = 0x8008;
    irDM(b, X86_MOV, kSize32, t0, r(2), 0, 0, 0, DS);
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(4), DS, t0);
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(3), DS, r(3));
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(5), DS, r(5));
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(7), DS, r(7));
    u.exitJump(b, 0x800C);
    ASSERT_EQ(u.translate(), 0);
    const GuestStateMap* map = mapOf(u);
    ASSERT_NE(map, nullptr);
    GuestBlock g;
    g.tb->cpu.r[0] = 1;
    g.tb->cpu.r[1] = 2;  // 1 - 2: negative, borrow
    g.tb->cpu.r[2] = 0x10;  // unmapped
    g.tb->cpu.r[3] = 100;
    g.tb->cpu.r[6] = 30;
    g.tb->cpu.r[7] = 21;
    g.tb->cpu.flags = 0x4000;  // Z set before the compare
    HostRegisterState host;
    u32 offset;
    ASSERT_TRUE(runToFault(u, g, &host, &offset));
    u8 places[kGuestValues];
    guestPlacesAt(map, offset, places);
    EXPECT_NE(places[5], kGuestPlaceHome) << "r5 lives in a host register";
    EXPECT_NE(places[5], kGuestPlaceUnknown);
    EXPECT_EQ(rebuildGuestState(map, offset, &host, g.tb), 1u);
    EXPECT_EQ(g.tb->cpu.r[3], 105u) << "the value held in the host register, not the stale home";
    EXPECT_EQ(g.tb->cpu.r[5], 37u);
    EXPECT_EQ(g.tb->cpu.r[7], 42u);
    EXPECT_EQ(g.tb->cpu.r[2], 0x10u);
    EXPECT_EQ(g.tb->cpu.flags & 0xC101u, 0x8100u) << "N set, Z clear, C clear (borrow), V clear";
  }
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

// A hand-made map: a header, flag points and place changes.
struct MapBuffer {
  alignas(16) u8 bytes[256] = {};
  GuestStateMap* m = (GuestStateMap*)bytes;
  MapBuffer(std::initializer_list<GuestFlagPoint> points, std::initializer_list<GuestPlaceChange> changes) {
    m->pointCount = (u16)points.size();
    u32 i = 0;
    for (const GuestFlagPoint& p : points) m->points[i++] = p;
    u8* out = (u8*)guestPlaceChanges(m);
    u32 bytes = 0, previous = 0;
    for (const GuestPlaceChange& ch : changes) {
      bytes += encodeGuestPlaceChange(out + bytes, previous, ch);
      previous = ch.hostOffset;
    }
    m->changeBytes = (u16)bytes;
    m->size = (u16)((kGuestStateMapHeader + 4 * points.size() + bytes + 3) & ~3u);
  }
};

// Vector views in XMM registers and in area slots go back to their homes,
// each with its own width; two overlapping views away from their homes
// make the state inexact; the flag state is the last point's at or before
// the offset, a change holds from its offset on.
TEST(GuestStateMap, VectorViewsAndFlagPoints) {
  MapBuffer b({{0x10, (u8)(kFlagStateKnown | kFlagStateZ), 0}, {0x40, (u8)(kFlagStateKnown | kFlagStateCaptured), 0}},
              {{0x08, kGuestValueS0 + 3, kGuestPlaceXmm + 1},
               {0x08, kGuestValueD0 + 2, kGuestPlaceXmm + 2},
               {0x08, kGuestValueQ0 + 3, kGuestPlaceXmm + 7},
               {0x20, kGuestValueD0 + 5, kGuestPlaceSlot + 32},  // xmmScratchSave
               {0x50, kGuestValueD0 + 1, kGuestPlaceXmm + 4}});  // D1 over S3
  alignas(16) u8 xmm[8][16];
  for (u32 i = 0; i < 8; i++) memset(xmm[i], 0x10 * i + 1, 16);
  GuestBlock g;
  memset(g.tb->area.xmmScratchSave, 0x99, 16);
  HostRegisterState host = {};
  host.xmm = &xmm[0][0];
  host.eflags = 0x40;
  host.gpr[0] = 0x0000;
  EXPECT_EQ(rebuildGuestState(b.m, 0x07, &host, g.tb), 1u) << "before the changes every view is at home";
  EXPECT_EQ(((const u8*)g.tb->cpu.d)[12], 0x00);
  EXPECT_EQ(rebuildGuestState(b.m, 0x3F, &host, g.tb), 1u);
  const u8* homes = (const u8*)g.tb->cpu.d;
  EXPECT_EQ(homes[11], 0x00) << "S3 is bytes 12-15";
  EXPECT_EQ(homes[12], 0x11);
  EXPECT_EQ(homes[15], 0x11);
  EXPECT_EQ(homes[16], 0x21) << "D2 is bytes 16-23";
  EXPECT_EQ(homes[16 + 7], 0x21);
  EXPECT_EQ(homes[24], 0x00) << "D2 is eight bytes";
  EXPECT_EQ(homes[40], 0x99) << "D5 from xmmScratchSave";
  EXPECT_EQ(homes[47], 0x99);
  EXPECT_EQ(homes[48], 0x71);
  EXPECT_EQ(homes[63], 0x71);
  EXPECT_EQ(g.tb->cpu.flags & 0xC101u, 0x4000u) << "offset 0x3f: the first point's state, Z from ZF";
  EXPECT_EQ(rebuildGuestState(b.m, 0x40, &host, g.tb), 1u);
  EXPECT_EQ(g.tb->cpu.flags & 0xC101u, 0x0000u) << "offset 0x40: the captured word";
  EXPECT_EQ(rebuildGuestState(b.m, 0x50, &host, g.tb), 0u) << "D1 and S3 both away from their homes";
  host.xmm = nullptr;
  EXPECT_EQ(rebuildGuestRegisters(b.m, 0x3F, &host, g.tb), 0u) << "no XMM registers at hand";
}

// Past a helper call (in a unit with a loop) the places still hold: r3,
// written back before the call, is at its home after it (the helper may
// have changed the home; a register copy may be stale), and once changed
// after it, in its host register at a later fault, under either allocator.
TEST(GuestStateMap, PlacesHoldPastAHelperCall) {
  for (u32 large : {0u, 1u}) {
    SCOPED_TRACE(large ? "global allocator" : "local allocator");
    Unit u;
    u.s->largeUnit = large;
    u.s->liveMapMask = 0x18;
    u.s->unitFlags |= kUnitHasLoop;
    IrBlock* b = u.block(0x8000, 100, true);
    irDRI(b, X86_ADD, kSize32, r(3), r(3), 5);
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(3), DS, r(3));
    irI(b, X86_CALL_NEAR, 0x1000)->flags |= kNodeRelocate;
    irDRI(b, X86_ADD, kSize32, r(3), r(3), 1);
    u.s->nodeGuestAddress = 0x8008;
    irDM(b, X86_MOV, kSize32, t0, r(3), 0, 0, 0, DS);
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(0), DS, t0);
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(3), DS, r(3));
    u.exitJump(b, 0x800C);
    ASSERT_EQ(u.translate(), 0);
    const GuestStateMap* map = mapOf(u);
    ASSERT_NE(map, nullptr);
    const u8* code = u.s->installRecord.code;
    u32 call = 0;
    while (call < u.s->installRecord.codeSize && code[call] != 0xE8) call++;
    ASSERT_LT(call, u.s->installRecord.codeSize);
    u32 fault = u.s->installRecord.codeSize;
    for (u32 i = 0; i < map->pointCount; i++)
      if (map->points[i].hostOffset > call) fault = map->points[i].hostOffset;
    ASSERT_LT(fault, u.s->installRecord.codeSize) << "the load after the call";
    u8 places[kGuestValues];
    guestPlacesAt(map, call + 5, places);
    EXPECT_EQ(places[3], kGuestPlaceHome) << "written back before the call, which may change the homes it is given";
    guestPlacesAt(map, fault, places);
    u32 place = places[3];
    ASSERT_GE(place, (u32)kGuestPlaceGpr);
    ASSERT_LT(place, (u32)kGuestPlaceGpr + 8) << "r3 in a host register after the call";
    GuestBlock g;
    HostRegisterState host = {};
    host.gpr[place - kGuestPlaceGpr] = 0x1234;
    g.tb->cpu.r[3] = 7;
    EXPECT_EQ(rebuildGuestState(map, fault, &host, g.tb), 1u);
    EXPECT_EQ(g.tb->cpu.r[3], 0x1234u) << "past the call the host register holds r3";
  }
}

// A definition the back end does not make (r3 := 11, overwritten before
// any read) leaves r3 without a place until its next definition, and a copy
// it does not make (r5 := r4) leaves r5 where r4 is: at a real fault the
// rebuilt state is exact or says it is not, never the older value for the
// current one.
TEST(GuestStateMap, RemovedDefinitionsHaveNoStalePlace) {
  for (u32 large : {0u, 1u}) {
    SCOPED_TRACE(large ? "global allocator" : "local allocator");
    Unit u;
    u.s->largeUnit = large;
    u.s->liveMapMask = 0x14;
    IrBlock* b = u.block(0x8000, 100, true);
    irDI(b, X86_MOV, kSize32, r(3), 11);
    irDRI(b, X86_ADD, kSize32, r(4), r(4), 1);
    irDR(b, X86_MOV, kSize32, r(5), r(4));
    u.s->nodeGuestAddress = 0x8008;
    irDM(b, X86_MOV, kSize32, t0, r(2), 0, 0, 0, DS);
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(0), DS, t0);
    u.s->nodeGuestAddress = 0x800C;
    irDI(b, X86_MOV, kSize32, r(3), 7);
    irDI(b, X86_MOV, kSize32, r(5), 9);
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(3), DS, r(3));
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(4), DS, r(4));
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(5), DS, r(5));
    u.exitJump(b, 0x8010);
    ASSERT_EQ(u.translate(), 0);
    const GuestStateMap* map = mapOf(u);
    ASSERT_NE(map, nullptr);
    GuestBlock g;
    g.tb->cpu.r[2] = 0x10;  // unmapped
    g.tb->cpu.r[3] = 3;
    g.tb->cpu.r[4] = 40;
    g.tb->cpu.r[5] = 5;
    HostRegisterState host;
    u32 offset;
    ASSERT_TRUE(runToFault(u, g, &host, &offset));
    u8 places[kGuestValues];
    guestPlacesAt(map, offset, places);
    u32 exact = rebuildGuestState(map, offset, &host, g.tb);
    EXPECT_EQ(exact, places[3] != kGuestPlaceUnknown && places[5] != kGuestPlaceUnknown ? 1u : 0u);
    if (places[3] != kGuestPlaceUnknown) EXPECT_EQ(g.tb->cpu.r[3], 11u);
    EXPECT_EQ(g.tb->cpu.r[4], 41u);
    if (places[5] != kGuestPlaceUnknown) EXPECT_EQ(g.tb->cpu.r[5], 41u);
    EXPECT_NE(places[5], kGuestPlaceUnknown) << "the copy's value is in r4's place";
  }
}

// A handler's registers go to their places (a host register, an area word)
// and their homes; a register without a known place is left as the unit
// holds it.
TEST(GuestStateMap, HandlerRegistersGoToTheirPlaces) {
  MapBuffer b({}, {{0x04, 0, kGuestPlaceGpr + 2},
                   {0x04, 1, kGuestPlaceWord + 33},  // scratchSave[1]
                   {0x04, 3, kGuestPlaceUnknown},
                   {0x30, 0, kGuestPlaceHome},
                   {0x400, 2, kGuestPlaceGpr + 6}});  // a step past 254 bytes
  u32 values[16];
  for (u32 i = 0; i < 16; i++) values[i] = 0x100 + i;
  GuestBlock g;
  g.tb->cpu.r[3] = 7;
  u32 gpr[8] = {};
  EXPECT_EQ(applyGuestRegisters(b.m, 0x10, values, gpr, g.tb), 0x5FF7u) << "every register but r3";
  EXPECT_EQ(gpr[2], 0x100u) << "r0 into EDX";
  EXPECT_EQ(g.tb->area.scratchSave[1], 0x101u) << "r1 into its save word";
  EXPECT_EQ(g.tb->cpu.r[2], 0x102u) << "r2 into its home";
  EXPECT_EQ(g.tb->cpu.r[3], 7u) << "r3: no place known";
  EXPECT_EQ(g.tb->cpu.r[0], 0x100u) << "r0's home too";
  EXPECT_EQ(g.tb->cpu.r[1], 0x101u);
  memset(gpr, 0, sizeof gpr);
  g.tb->cpu.r[0] = 0;
  applyGuestRegisters(b.m, 0x30, values, gpr, g.tb);
  EXPECT_EQ(g.tb->cpu.r[0], 0x100u) << "from 0x30 on r0 is at home alone";
  EXPECT_EQ(gpr[2], 0u);
  EXPECT_EQ(gpr[6], 0u) << "r2 is at home until 0x400";
  applyGuestRegisters(b.m, 0x400, values, gpr, g.tb);
  EXPECT_EQ(gpr[6], 0x102u) << "from 0x400 on r2 is in ESI";
}

// The fault's MXCSR is the guest's image, unless the unit runs with a fixed
// MXCSR (Advanced SIMD float, inline soft-float): the map says so, and the
// guest's own MXCSR stays the image its entry stored. The exception flags
// an Advanced SIMD float unit has raised since its entry join the image;
// inline soft-float's are not the guest's.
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
    u32 expected = unitFlags == kUnitSimdFloat ? 0x7F81u : unitFlags ? 0x7F80u : 0x9FC1u;
    EXPECT_EQ(g.tb->cpu.mxcsrImage, expected);
  }
}

}  // namespace
