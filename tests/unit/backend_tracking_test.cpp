// Value tracking over hand-built units: constants and copies within a
// region, stores forwarded to loads, vector views, self moves, folded
// compare-and-branch, read-only words, the memory-access ring, and region
// numbers that wrap.
#include <sys/mman.h>

#include "runtime/mem_syscalls.h"
#include "tests/unit/backend_support.h"

using namespace bt;

namespace {

u32 r(u32 n) { return guestCoreReg(n); }
u32 t(u32 n) { return RegIdGprTemp0 + kRegIdStep * n; }
u32 vt(u32 n) { return RegIdXmmTemp0 + kRegIdStep * n; }

// The unit's nodes after value tracking, without the guest pc column.
std::string track(Unit& u) {
  formTraces(&u.s->blockList, &u.s->traceList);
  runUnitStep([] { trackValues(currentTranslatorState()); });
  return nodeText();
}

TEST(ValueTracking, ConstantsWithinARegion) {
  {
    Unit u;
    IrBlock* b = u.block(0x8000, 100, true);
    irDI(b, X86_MOV, kSize32, t(0), 5);
    irDRR(b, X86_ADD, kSize32, t(1), t(2), t(0));
    EXPECT_EQ(track(u), "MOV.32 t0 <- #0x5\nADD.32 t1 <- t2, #0x5\n");
  }
  {
    // A block with two predecessors starts a region: the constant is not
    // known there.
    Unit u;
    IrBlock* a = u.block(0x8000, 100, true);
    IrBlock* side = u.block(0x8010, 50);
    IrBlock* join = u.block(0x8020, 100);
    irDI(a, X86_MOV, kSize32, t(0), 5);
    u.edge(a, join);
    u.edge(side, join);
    irDRR(join, X86_ADD, kSize32, t(1), t(2), t(0));
    EXPECT_EQ(track(u), "MOV.32 t0 <- #0x5\nADD.32 t1 <- t2, t0\n");
  }
  {
    Unit u;
    IrBlock* b = u.block(0x8000, 100, true);
    irDI(b, X86_MOV, kSize32, t(0), 5);
    irDRI(b, X86_ADD, kSize32, t(1), t(0), 3);
    irDRI(b, X86_ADD, kSize32, t(2), t(0), 3)->flags |= kNodeFlagsUsed;
    EXPECT_EQ(track(u), "MOV.32 t0 <- #0x5\nMOV.32 t1 <- #0x8\nADD.32 t2 <- t0, #0x3  flags=0x20\n")
        << "computed only where nothing reads the flags";
  }
}

TEST(ValueTracking, StoredValuesAndCopies) {
  auto build = [](Unit& u, int between) {
    IrBlock* b = u.block(0x8000, 100, true);
    irDRR(b, X86_ADD, kSize32, t(0), t(2), t(3));
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(4), DS, t(0));
    if (between == 1) irSR(b, X86_MOV, kSize16, EBP, 0, 0, homeOfCoreReg(4) + 2, DS, t(5));
    if (between == 2) irI(b, X86_CALL_NEAR, 0x1000);
    irDM(b, X86_MOV, kSize32, t(1), EBP, 0, 0, homeOfCoreReg(4), DS);
  };
  {
    Unit u;
    build(u, 0);
    EXPECT_EQ(track(u), "ADD.32 t0 <- t2, t3\nMOV.32 [EBP+0x40] <- t0\nMOV.32 t1 <- t0\n");
  }
  {
    Unit u;
    build(u, 1);
    std::string s = track(u);
    EXPECT_NE(s.find("MOV.32 t1 <- [EBP+0x40]"), std::string::npos) << "an overlapping store between:\n" << s;
  }
  {
    Unit u;
    build(u, 2);
    std::string s = track(u);
    EXPECT_NE(s.find("MOV.32 t1 <- [EBP+0x40]"), std::string::npos) << "a call between:\n" << s;
  }
  {
    // A copy into r4's home stands for r4: a later use of r4 reads the copy's
    // source.
    Unit u;
    IrBlock* b = u.block(0x8000, 100, true);
    irDRR(b, X86_ADD, kSize32, t(0), t(2), t(3));
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(4), DS, t(0));
    irDRR(b, X86_SUB, kSize32, t(1), t(1), r(4));
    EXPECT_EQ(track(u), "ADD.32 t0 <- t2, t3\nMOV.32 [EBP+0x40] <- t0\nSUB.32 t1 <- t1, t0\n");
  }
}

TEST(ValueTracking, VectorViews) {
  Unit u;
  u.s->unitFlags |= kUnitVectorRegs;
  IrBlock* b = u.block(0x8000, 100, true);
  irDRRV(b, X86_ADDSD, kSize64, vt(0), vt(1), vt(2));
  irDRV(b, X86_MOVD, kSize32, guestSReg(2), vt(3));
  // A 64-bit store into D1's home: D1 gets the store, S2, S3 and Q0 are
  // cleared.
  irSR(b, X86_MOVQ, kSize64, EBP, 0, 0, kHomeD0 + 8, DS, vt(0));
  irDRV(b, X86_MOVQ, kSize64, vt(4), guestDReg(1));
  irDRV(b, X86_MOVD, kSize32, vt(5), guestSReg(2));
  irDRV(b, X86_MOVDQA, kSize128, vt(6), guestQReg(0));
  EXPECT_EQ(track(u),
            "ADDSD.64 vt0:64 <- vt1:64, vt2:64\n"
            "MOVD.32 S2:32 <- vt3:32\n"
            "MOVQ.64 [EBP+0x98] <- vt0:64\n"
            "MOVQ.64 vt4:64 <- vt0:64\n"
            "MOVD.32 vt5:32 <- S2:32\n"
            "MOVDQA.128 vt6 <- Q0\n");
}

TEST(ValueTracking, SelfMoves) {
  Unit u;
  u.s->unitFlags |= kUnitVectorRegs;
  IrBlock* b = u.block(0x8000, 100, true);
  irDR(b, X86_MOV, kSize32, t(0), t(0));
  irDRV(b, X86_MOVDQA, kSize128, vt(0), vt(0));
  irDRV(b, X86_MOVDQA, kSize128, guestQReg(1), guestQReg(1));
  IrNode* partial = irDR(b, X86_MOV, kSize32, t(1), t(1));
  partial->subRegs[0] = kSubLowByte;
  EXPECT_EQ(track(u), "MOVDQA.128 vt0 <- vt0\nMOV.32 t1 <- t1:8\n")
      << "a general self move with equal parts goes; MOVDQA onto itself only for a guest vector register";
}

TEST(ValueTracking, CompareOfAKnownValue) {
  for (u32 taken = 0; taken < 2; taken++) {
    Unit u;
    IrBlock* b = u.block(0x8000, 100, true);
    IrBlock* fall = u.block(0x8010);
    IrBlock* target = u.block(0x8020);
    irDI(b, X86_MOV, kSize32, r(1), 3);
    irRI(b, X86_CMP, kSize32, r(1), taken ? 3 : 4)->flags |= kNodeFlagsUsed | kNodeFeedsFinalBranch;
    u.jumpTo(b, target, X86_JZ);
    IrEdge* branch = u.edge(b, target, kEdgeJump);
    IrEdge* through = u.edge(b, fall);
    std::string s = track(u);
    EXPECT_EQ(s.find("CMP"), std::string::npos) << s;
    IrNode* jump = lastNode(b);
    EXPECT_EQ(jump->x86Class, X86_JMP);
    EXPECT_EQ(countInEdges(taken ? fall : target), 0u);
    EXPECT_EQ(b->firstOutEdge, (u8)((taken ? branch : through) - u.s->edges));
    if (!taken) {
      EXPECT_EQ(jump->imm0, fall->id);
      EXPECT_TRUE(through->flags & kEdgeJump);
    }
  }
}

TEST(ValueTracking, ReadOnlyGuestWord) {
  const u32 P = 4096;
  u8* page = (u8*)mmap(nullptr, P, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  u32 word = 0xC0FFEE11;
  memcpy(page + 8, &word, 4);
  mprotect(page, P, PROT_READ);
  u32 a = (u32)(uptr)page;
  addReadOnlyRange(a, P);
  Unit u;
  IrBlock* b = u.block(0x8000, 100, true);
  irDM(b, X86_MOV, kSize32, t(0), 0, 0, 0, a + 8, DS);
  irDM(b, X86_MOV, kSize16, t(1), 0, 0, 0, a + 8, DS);
  std::string s = track(u);
  removeReadOnlyRange(a, P);
  munmap(page, P);
  EXPECT_NE(s.find("MOV.32 t0 <- #0xc0ffee11"), std::string::npos) << s;
  EXPECT_NE(s.find("MOV.16 t1:16 <- [0x"), std::string::npos) << "a 16-bit load stays:\n" << s;
  ASSERT_EQ(u.s->installRecord.pageCount, 1u);
  EXPECT_EQ(u.s->installRecord.pages[0].page & kPageRefNumberMask, a >> 12);
}

// The ring holds 31 accesses: after 32 stores the first is gone.
TEST(ValueTracking, MemoryAccessRing) {
  Unit u;
  IrBlock* b = u.block(0x8000, 100, true);
  irDRR(b, X86_ADD, kSize32, t(0), t(2), t(3));
  for (u32 i = 0; i < 32; i++) irSR(b, X86_MOV, kSize32, EBP, 0, 0, gprSpillSlot(i), DS, t(0));
  irDM(b, X86_MOV, kSize32, t(4), EBP, 0, 0, gprSpillSlot(1), DS);
  irDM(b, X86_MOV, kSize32, t(5), EBP, 0, 0, gprSpillSlot(0), DS);
  std::string s = track(u);
  EXPECT_NE(s.find("MOV.32 t4 <- t0"), std::string::npos) << s;
  EXPECT_NE(s.find("MOV.32 t5 <- [EBP+0x1c0]"), std::string::npos) << s;
}

// A definition made 256 region starts ago must not pass for a current one
// when the 8-bit region number comes round to its value again.
TEST(ValueTracking, RegionNumbersWrap) {
  for (u32 calls : {0u, 256u}) {
    Unit u;
    IrBlock* b = u.block(0x8000, 100, true);
    irDI(b, X86_MOV, kSize32, t(0), 5);
    for (u32 i = 0; i < calls; i++) irI(b, X86_CALL_NEAR, 0x1000);
    irDRR(b, X86_ADD, kSize32, t(1), t(2), t(0));
    std::string s = track(u);
    if (calls == 0)
      EXPECT_NE(s.find("ADD.32 t1 <- t2, #0x5"), std::string::npos);
    else
      EXPECT_NE(s.find("ADD.32 t1 <- t2, t0"), std::string::npos) << "after 256 region starts";
  }
}

}  // namespace
