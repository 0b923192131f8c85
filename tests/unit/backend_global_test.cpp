// Block liveness and the global allocator of large units.
#include "tests/unit/backend_support.h"

using namespace bt;

namespace {

u32 r(u32 n) { return guestCoreReg(n); }
u32 wide(u32 n) { return makeRegId(230 + n, kRegKindGpr); }  // temporaries past the fixed ones
u32 vt(u32 n) { return RegIdXmmTemp0 + kRegIdStep * n; }

bool inSet(const void* set, u32 i) { return (((const u32*)set)[2 + (i >> 5)] >> (i & 31)) & 1; }

void liveness(Unit& u) {
  u.s->firstTrackedRegister = kIndexEax;
  u.s->registerIndexLimit = (u16)(u.s->virtualRegCount + 105);
  runUnitStep([] { computeBlockLiveness(); });
}

TEST(BlockLiveness, ExitsPartsAndLanes) {
  Unit u;
  u.s->unitFlags |= kUnitVectorRegs;
  IrBlock* a = u.block(0x8000, 100, true);
  IrBlock* b = u.block(0x8010, 100);
  irDR(a, X86_MOV, kSize32, wide(0), r(0));
  IrNode* low = irDI(a, X86_MOV, kSize8, wide(0), 5);
  irDRR(a, X86_ADD, kSize32, r(1), r(1), wide(0));
  IrNode* scalar = irDRV(a, X86_MOVD, kSize32, vt(0), vt(1));
  irDRIV(a, X86_PSHUFD, kSize128, vt(2), vt(3), 0x44);
  irDRRV(a, X86_ADDSS, kSize32, vt(4), vt(0), vt(2));
  u.edge(a, b);
  irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(1), DS, r(1));
  u.exitJump(b, 0x9000);
  liveness(u);
  EXPECT_TRUE(inSet(b->liveOutSet, kIndexEax)) << "the flags leave in EAX";
  EXPECT_TRUE(inSet(b->liveOutSet, kIndexGuestR13)) << "r13 leaves in ESP";
  EXPECT_TRUE(low->flags & kNodePartialDefinition) << "a byte written before a whole use";
  EXPECT_TRUE(inSet(a->liveInSet, regIdNumber(r(0))));
  EXPECT_FALSE(inSet(a->liveInSet, regIdNumber(vt(0)))) << "a scalar move writes the whole XMM register";
  EXPECT_FALSE(scalar->flags & kNodePartialDefinition);
  EXPECT_EQ(((u32*)a->liveParts)[regIdNumber(vt(3))], (u32)kSubLow16) << "PSHUFD of lanes 0 and 1";
}

// A loop needs the worklist to reach its fixed point: a value used at the
// top of the loop and written at its bottom is live around the back edge.
TEST(BlockLiveness, LoopReachesFixedPoint) {
  Unit u;
  u.s->unitFlags |= kUnitHasLoop;
  IrBlock* head = u.block(0x8000, 100, true);
  IrBlock* body = u.block(0x8010, 100);
  IrBlock* done = u.block(0x8020, 100);
  u.edge(head, body);
  irDRR(body, X86_ADD, kSize32, r(2), r(2), wide(1));
  irDRI(body, X86_ADD, kSize32, wide(1), wide(1), 1);
  u.jumpTo(body, body, X86_JNZ);
  u.edge(body, body, kEdgeBack | kEdgeJump);
  u.edge(body, done);
  irSR(done, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(2), DS, r(2));
  u.exitJump(done, 0x9000);
  liveness(u);
  EXPECT_TRUE(inSet(body->liveOutSet, regIdNumber(wide(1))));
  EXPECT_TRUE(inSet(head->liveOutSet, regIdNumber(wide(1))));
}

// A large unit whose graph has n nodes: EAX, r13 and n - 2 temporaries.
int graphOf(u32 nodes) {
  Unit u;
  u.s->largeUnit = 1;
  u.s->virtualRegCount = 700;
  IrBlock* b = u.block(0x8000, 100, true);
  for (u32 i = 0; i + 2 < nodes; i++) irDI(b, X86_MOV, kSize32, wide(i), i);
  u.exitJump(b, 0x9000);
  return u.backEndOnly();
}

TEST(GlobalAllocator, GraphLimit) {
  EXPECT_EQ(graphOf(511), 0);
  EXPECT_EQ(graphOf(512), (int)kAbandonSpillSlots);
}

// k temporaries and r1 live at once beside the flags in EAX: four colours
// for k + 1 registers, so k - 3 spill slots, of which there are 32.
int cliqueOf(u32 k, Unit** keep = nullptr) {
  Unit* u = new Unit();
  u->s->largeUnit = 1;
  u->s->virtualRegCount = 300;
  IrBlock* b = u->block(0x8000, 100, true);
  for (u32 i = 0; i < k; i++) irDRI(b, X86_ADD, kSize32, wide(i), r(0), i);
  for (u32 i = 0; i < k; i++) irDRR(b, X86_ADD, kSize32, r(1), r(1), wide(i));
  irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(1), DS, r(1));
  u->exitJump(b, 0x9000);
  int result = u->backEndOnly();
  if (keep)
    *keep = u;
  else
    delete u;
  return result;
}

TEST(GlobalAllocator, SpillSlots) {
  Unit* u;
  ASSERT_EQ(cliqueOf(35, &u), 0);
  for (u32 i = 0; i < 35; i++) {
    RegisterAssignment* a = assignmentOf(u->s, wide(i));
    EXPECT_NE(a->hostReg, RegIdEax) << "EAX holds the live flags";
    EXPECT_LT(a->spillSlot, 32);
  }
  EXPECT_EQ(assignmentOf(u->s, r(13))->hostReg, RegIdEsp);
  delete u;
  EXPECT_EQ(cliqueOf(36), (int)kAbandonSpillSlots) << "a register whose neighbours hold all 32 slots";
}

// Guest registers that do not get a host register live in their homes.
TEST(GlobalAllocator, SpilledGuestRegistersStayHome) {
  Unit u;
  u.s->largeUnit = 1;
  u.s->liveMapMask = 0xFFF;
  IrBlock* b = u.block(0x8000, 100, true);
  for (u32 i = 0; i < 12; i++) irDRI(b, X86_ADD, kSize32, r(i), r(i), i);
  for (u32 i = 0; i < 12; i++) irDRR(b, X86_ADD, kSize32, r(12), r(12), r(i));
  for (u32 i = 0; i <= 12; i++) irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(i), DS, r(i));
  u.exitJump(b, 0x9000);
  ASSERT_EQ(u.backEndOnly(), 0);
  u32 homes = 0;
  for (u32 i = 0; i <= 12; i++) {
    RegisterAssignment* a = assignmentOf(u.s, r(i));
    EXPECT_TRUE(a->hostReg || a->spillSlot == kSlotGuestHome) << "r" << i << " slot " << a->spillSlot;
    homes += a->spillSlot == kSlotGuestHome;
  }
  EXPECT_GT(homes, 0u);
}

}  // namespace

// XMM1-XMM7 saved to their call slots before a helper call and reloaded
// after it keep what they hold: the vector values around them, live across
// the call or not, still get registers (the saves are no uses of XMM1-XMM7
// live from the unit's entry, which would leave every vector value on the
// way in memory).
TEST(GlobalAllocator, CallSavesOfXmmRegistersLeaveThemFree) {
  Unit u;
  u.s->largeUnit = 1;
  u.s->unitFlags |= kUnitVectorRegs;
  IrBlock* b = u.block(0x8000, 100, true);
  irDRRV(b, X86_PADDD, kSize128, vt(0), guestQReg(1), guestQReg(2));
  irDRRV(b, X86_PXOR, kSize128, vt(1), vt(0), guestQReg(3));
  for (u32 i = 1; i <= 7; i++)
    irSRWidth(b, X86_MOVDQA, kSize128, EBP, 0, 0, AREA_OFF(xmmCallSave) + 16 * (i - 1), DS, kSize128, hostXmm(i));
  for (u32 i = 1; i <= 7; i++)
    irDMWidth(b, X86_MOVDQA, kSize128, hostXmm(i), kSize128, EBP, 0, 0, AREA_OFF(xmmCallSave) + 16 * (i - 1), DS);
  irDRRV(b, X86_PADDD, kSize128, vt(2), vt(1), vt(0));
  irSRWidth(b, X86_MOVDQA, kSize128, EBP, 0, 0, 144 + 16 * 5, DS, kSize128, vt(2));
  u.exitJump(b, 0x9000);
  ASSERT_EQ(u.backEndOnly(), 0);
  for (u32 i = 0; i < 3; i++) EXPECT_NE(assignmentOf(u.s, vt(i))->hostReg, 0) << "temporary " << i;
}

bool inBlock(IrBlock* b, const IrNode* n) {
  for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next)
    if (nodeOfLink(l) == n) return true;
  return false;
}

// The XMM temporaries of a large unit: each instruction takes them afresh
// from the first number, and each separate value gets a register of its
// own. Values that meet where blocks join stay one, as do a write that
// keeps part of the register and the two-operand form's write of its own
// source; a copy into a value that nothing reads goes.
TEST(VectorTemporaries, OneRegisterPerValue) {
  Unit u;
  u.s->largeUnit = 1;
  u.s->unitFlags |= kUnitVectorRegs;
  IrBlock* a = u.block(0x8000, 100, true);
  IrBlock* b = u.block(0x8010, 50);
  IrBlock* c = u.block(0x8020, 50);
  IrBlock* d = u.block(0x8030, 100);
  // Two instructions' values of vt0, each made in place.
  IrNode* first = irDRV(a, X86_MOVD, kSize32, vt(0), guestSReg(1));
  IrNode* firstAdd = irDRRV(a, X86_ADDSS, kSize32, vt(0), vt(0), guestSReg(2));
  IrNode* firstUse = irDRV(a, X86_MOVD, kSize32, guestSReg(3), vt(0));
  IrNode* second = irDRV(a, X86_MOVD, kSize32, vt(0), guestSReg(4));
  IrNode* secondUse = irDRV(a, X86_MOVD, kSize32, guestSReg(6), vt(0));
  IrNode* dead = irDRV(a, X86_MOVD, kSize32, vt(1), guestSReg(7));
  irRRV(a, X86_UCOMISS, kSize32, guestSReg(1), guestSReg(1))->flags |= kNodeFlagsUsed;
  u.jumpTo(a, c, X86_JB);
  u.edge(a, b);
  u.edge(a, c, kEdgeJump);
  // vt2 written on both sides of a diamond and read after it.
  IrNode* left = irDRV(b, X86_MOVD, kSize32, vt(2), guestSReg(8));
  u.jumpTo(b, d);
  u.edge(b, d, kEdgeJump);
  IrNode* right = irDRV(c, X86_MOVD, kSize32, vt(2), guestSReg(9));
  u.edge(c, d);
  IrNode* joined = irDRV(d, X86_MOVD, kSize32, guestSReg(10), vt(2));
  // vt3 written whole, then in part.
  IrNode* whole = irDRV(d, X86_MOVD, kSize32, vt(3), guestSReg(11));
  IrNode* part = irDRV(d, X86_MOVSS, kSize32, vt(3), guestSReg(12));
  part->flags |= kNodePartialDefinition;
  IrNode* partUse = irDRV(d, X86_MOVD, kSize32, guestSReg(13), vt(3));
  u.exitJump(d, 0x9000);
  ASSERT_EQ(runUnitStep([] { splitVectorTemporaries(currentTranslatorState()); }), 0);

  u32 one = irDestination(first, 0), two = irDestination(second, 0);
  EXPECT_NE(one, two) << "two instructions' values of one temporary";
  EXPECT_EQ(firstAdd->operands[0], one);
  EXPECT_EQ(irDestination(firstAdd, 0), one) << "the two-operand form writes its own source";
  EXPECT_EQ(firstUse->operands[0], one);
  EXPECT_EQ(secondUse->operands[0], two);
  EXPECT_FALSE(inBlock(a, dead)) << "a copy into a value nothing reads";
  ASSERT_TRUE(inBlock(b, left) && inBlock(c, right)) << "copies into a value read after the join";
  EXPECT_EQ(irDestination(left, 0), irDestination(right, 0)) << "values that meet at a join";
  EXPECT_EQ(joined->operands[0], irDestination(left, 0));
  EXPECT_NE(irDestination(left, 0), one);
  ASSERT_TRUE(inBlock(d, whole)) << "the value written in part is read";
  EXPECT_EQ(irDestination(part, 0), irDestination(whole, 0)) << "a write of part of the register";
  EXPECT_EQ(partUse->operands[0], irDestination(whole, 0));
}
