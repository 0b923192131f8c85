// The clean-up after allocation over host-register units: dead stores and
// results, merged loads and stores, copies of copies, move classes, paired
// 64-bit copies, and liveness across a loop's back edge.
#include "tests/unit/backend_support.h"

using namespace bt;

namespace {

u32 home(u32 n) { return homeOfCoreReg(n); }

std::string cleanUp(Unit& u) {
  runUnitStep([] { cleanUpAfterAllocation(&currentTranslatorState()->blockList); });
  return nodeText();
}

// One block that ends the unit, with the test's nodes before its exit.
struct Case {
  const char* what;
  bool xmm;
  void (*build)(IrBlock* b);
  const char* expect;  // without the final exit jump
};

const Case kCases[] = {
    {"a reload right after the store goes", false,
     [](IrBlock* b) {
       irSR(b, X86_MOV, kSize32, EBP, 0, 0, home(3), DS, EDX);
       irDM(b, X86_MOV, kSize32, EDX, EBP, 0, 0, home(3), DS);
     },
     "MOV.32 [EBP+0x3c] <- EDX\n"},
    {"a spill store nothing reads goes; a home store at the exit stays", false,
     [](IrBlock* b) {
       irSR(b, X86_MOV, kSize32, EBP, 0, 0, gprSpillSlot(3), DS, EBX);
       irSR(b, X86_MOV, kSize32, EBP, 0, 0, home(5), DS, EBX);
     },
     "MOV.32 [EBP+0x44] <- EBX\n"},
    {"load, operate, store back: one operation on the home", false,
     [](IrBlock* b) {
       irDM(b, X86_MOV, kSize32, ESI, EBP, 0, 0, home(2), DS);
       irDRR(b, X86_ADD, kSize32, ESI, ESI, EBX);
       irSR(b, X86_MOV, kSize32, EBP, 0, 0, home(2), DS, ESI);
     },
     "ADD.32 [EBP+0x38] <- [EBP+0x38], EBX\n"},
    {"a dead load of guest memory stays", false,
     [](IrBlock* b) { irDM(b, X86_MOV, kSize32, EDX, EBX, 0, 0, 8, DS); }, "MOV.32 EDX <- [EBX+0x8]\n"},
    {"a dead register move goes; XOR of a register with itself reads nothing", false,
     [](IrBlock* b) {
       irDI(b, X86_MOV, kSize32, EBX, 5);
       irDRR(b, X86_XOR, kSize32, EBX, EBX, EBX);
       irSR(b, X86_MOV, kSize32, EBP, 0, 0, home(1), DS, EBX);
     },
     "XOR.32 EBX <- EBX, EBX\nMOV.32 [EBP+0x34] <- EBX\n"},
    {"a register load folds into its one use", false,
     [](IrBlock* b) {
       irDM(b, X86_MOV, kSize32, ECX, EBP, 0, 0, gprSpillSlot(4), DS);
       irDRR(b, X86_ADD, kSize32, EBX, EBX, ECX);
       irSR(b, X86_MOV, kSize32, EBP, 0, 0, home(1), DS, EBX);
     },
     "ADD.32 EBX <- EBX, [EBP+0x1d0]\nMOV.32 [EBP+0x34] <- EBX\n"},
    {"two 64-bit copies of one instruction become a 128-bit one", true,
     [](IrBlock* b) {
       irDM(b, X86_MOVQ, kSize64, xmm(1), EBP, 0, 0, kHomeD0, DS);
       irSR(b, X86_MOVQ, kSize64, EBP, 0, 0, kHomeD0 + 16, DS, xmm(1));
       irDM(b, X86_MOVQ, kSize64, xmm(2), EBP, 0, 0, kHomeD0 + 8, DS);
       irSR(b, X86_MOVQ, kSize64, EBP, 0, 0, kHomeD0 + 24, DS, xmm(2));
     },
     "MOVDQA.128 xmm2 <- [EBP+0x90]\nMOVDQA.128 [EBP+0xa0] <- xmm2\n"},
    {"a copy of a copy nothing else reads is one copy", true,
     [](IrBlock* b) {
       irDRV(b, X86_MOVDQA, kSize128, xmm(2), xmm(1));
       irDRV(b, X86_MOVDQA, kSize128, xmm(3), xmm(2));
       irDRRV(b, X86_PADDD, kSize128, xmm(3), xmm(3), xmm(4));
       irSRWidth(b, X86_MOVDQA, kSize128, EBP, 0, 0, kHomeD0, DS, kSize128, xmm(3));
     },
     "MOVDQA.128 xmm3 <- xmm1\nPADDD.128 xmm3 <- xmm3, xmm4\nMOVDQA.128 [EBP+0x90] <- xmm3\n"},
    {"a MOVQ in the pair makes the one copy a MOVQ (the upper half zero)", true,
     [](IrBlock* b) {
       irDRV(b, X86_MOVQ, kSize64, xmm(2), xmm(1));
       irDRV(b, X86_MOVDQA, kSize128, xmm(3), xmm(2));
       irDRRV(b, X86_PADDD, kSize128, xmm(3), xmm(3), xmm(4));
       irSRWidth(b, X86_MOVDQA, kSize128, EBP, 0, 0, kHomeD0, DS, kSize128, xmm(3));
     },
     "MOVQ.64 xmm3 <- xmm1\nPADDD.128 xmm3 <- xmm3, xmm4\nMOVDQA.128 [EBP+0x90] <- xmm3\n"},
    {"a copy of a copy whose middle register is read again keeps both", true,
     [](IrBlock* b) {
       irDRV(b, X86_MOVDQA, kSize128, xmm(2), xmm(1));
       irDRV(b, X86_MOVDQA, kSize128, xmm(3), xmm(2));
       irDRRV(b, X86_PADDD, kSize128, xmm(3), xmm(3), xmm(2));
       irSRWidth(b, X86_MOVDQA, kSize128, EBP, 0, 0, kHomeD0, DS, kSize128, xmm(3));
     },
     "MOVDQA.128 xmm2 <- xmm1\nMOVDQA.128 xmm3 <- xmm2\nPADDD.128 xmm3 <- xmm3, xmm2\n"
     "MOVDQA.128 [EBP+0x90] <- xmm3\n"},
    {"a vector home store kept for a fault's frame stays, though overwritten before the exit", true,
     [](IrBlock* b) {
       irSRWidth(b, X86_MOVDQA, kSize128, EBP, 0, 0, kHomeD0, DS, kSize128, xmm(1))->memAccess |= kMemKeepAccess;
       irDM(b, X86_MOV, kSize32, EDX, EBX, 0, 0, 0, DS);
       irSRWidth(b, X86_MOVDQA, kSize128, EBP, 0, 0, kHomeD0, DS, kSize128, xmm(2));
       irSR(b, X86_MOV, kSize32, EBP, 0, 0, home(1), DS, EDX);
     },
     "MOVDQA.128 [EBP+0x90] <- xmm1\nMOV.32 EDX <- [EBX]\nMOVDQA.128 [EBP+0x90] <- xmm2\n"
     "MOV.32 [EBP+0x34] <- EDX\n"},
    {"move classes follow their operand kinds", true,
     [](IrBlock* b) {
       irDRV(b, X86_MOVD, kSize32, xmm(1), xmm(2));
       irSR(b, X86_MOV, kSize64, EBP, 0, 0, kHomeD0 + 8, DS, xmm(1));
     },
     "MOVDQA.32 xmm1 <- xmm2\nMOVQ.64 [EBP+0x98] <- xmm1\n"},
};

TEST(CleanUp, Neighbours) {
  for (const Case& c : kCases) {
    Unit u;
    if (c.xmm) u.s->unitFlags |= kUnitVectorRegs;
    IrBlock* b = u.block(0x8000, 100, true);
    u.s->nodeGuestAddress = 0x8000;
    c.build(b);
    u.exitJump(b, 0x9000);
    std::string s = cleanUp(u);
    EXPECT_EQ(s, std::string(c.expect) + "JMP.32 #0x1000000  flags=0x16\n") << c.what;
  }
}

// A spill store that a successor reads stays.
TEST(CleanUp, StoreReadBySuccessor) {
  Unit u;
  IrBlock* a = u.block(0x8000, 100, true);
  IrBlock* b = u.block(0x8010, 100);
  irSR(a, X86_MOV, kSize32, EBP, 0, 0, gprSpillSlot(3), DS, EBX);
  u.edge(a, b);
  irDM(b, X86_MOV, kSize32, EDX, EBP, 0, 0, gprSpillSlot(3), DS);
  irSR(b, X86_MOV, kSize32, EBP, 0, 0, home(1), DS, EDX);
  u.exitJump(b, 0x9000);
  std::string s = cleanUp(u);
  EXPECT_NE(s.find("MOV.32 [EBP+0x1cc] <- EBX"), std::string::npos) << s;
}

// A value carried around a loop in a spill slot: the latch's store feeds
// the header's load through the back edge, before the header's summary
// exists, and must stay.
TEST(CleanUp, LoopCarriedSpillAtTheBackEdge) {
  Unit u;
  IrBlock* entry = u.block(0x8000, 100, true);
  IrBlock* header = u.block(0x8010, 100);
  IrBlock* latch = u.block(0x8020, 100);
  IrBlock* done = u.block(0x8030, 100);
  irSR(entry, X86_MOV, kSize32, EBP, 0, 0, gprSpillSlot(3), DS, EBX);
  u.edge(entry, header);
  irDM(header, X86_MOV, kSize32, EDX, EBP, 0, 0, gprSpillSlot(3), DS);
  irDRI(header, X86_ADD, kSize32, EDX, EDX, 1);
  u.edge(header, latch);
  irSR(latch, X86_MOV, kSize32, EBP, 0, 0, gprSpillSlot(3), DS, EDX);
  irRI(latch, X86_CMP, kSize32, EDX, 10)->flags |= kNodeFlagsUsed;
  u.jumpTo(latch, header, X86_JNZ);
  u.edge(latch, header, kEdgeBack | kEdgeJump);
  u.edge(latch, done);
  irSR(done, X86_MOV, kSize32, EBP, 0, 0, home(1), DS, EDX);
  u.exitJump(done, 0x9000);
  std::string s = cleanUp(u);
  EXPECT_NE(s.find("MOV.32 [EBP+0x1cc] <- EDX"), std::string::npos) << "the latch's store:\n" << s;
}

}  // namespace
