// Operand rewriting over decided assignments, and the local allocator's
// decisions.
#include "tests/unit/backend_support.h"

using namespace bt;

namespace {

u32 r(u32 n) { return guestCoreReg(n); }
u32 t(u32 n) { return RegIdGprTemp0 + kRegIdStep * n; }
u32 vt(u32 n) { return RegIdXmmTemp0 + kRegIdStep * n; }

// A unit whose assignments the test decides, then rewrites one block.
struct Rewrite : Unit {
  IrBlock* b;
  RegisterAssignment records[256];
  Rewrite() {
    b = block(0x8000);
    s->nodeGuestAddress = 0;
    s->registerIndexLimit = 230;
    s->firstTrackedRegister = kIndexGuestR0;
    s->registerAssignmentTable = (void**)arenaTake(&s->nodeArena, 4 * 235, 8);
    memset(s->registerAssignmentTable, 0, 4 * 235);
    memset(records, 0, sizeof records);
  }
  void assign(u32 id, u32 host, s32 slot = kSlotInRegister) {
    RegisterAssignment* a = &records[regIdNumber(id) - 100];
    a->virtualReg = (u16)id;
    a->hostReg = (u16)host;
    a->spillSlot = host ? kSlotInRegister : slot;
    a->spillCost = 1;
    s->registerAssignmentTable[regIdNumber(id)] = a;
  }
  std::string run() {
    rewriteOperands(b, s);
    return nodeText(b);
  }
};

TEST(RewriteOperands, FoldsReadModifyWritesAndScratchRegisters) {
  {
    Rewrite w;
    w.assign(t(0), EBX);
    w.assign(t(1), 0, 3);
    irDRR(w.b, X86_ADD, kSize32, t(0), t(0), t(1));
    EXPECT_EQ(w.run(), "ADD.32 EBX <- EBX, [EBP+0x1cc]\n") << "a spilled second source becomes the memory operand";
  }
  {
    Rewrite w;
    w.assign(t(0), 0, 1);
    w.assign(t(1), EBX);
    irDRR(w.b, X86_ADD, kSize32, t(0), t(0), t(1));
    EXPECT_EQ(w.run(), "ADD.32 [EBP+0x1c4] <- [EBP+0x1c4], EBX\n") << "read-modify-write of the spill slot";
  }
  {
    Rewrite w;
    w.assign(t(0), 0, 1);
    w.assign(t(1), 0, 2);
    irDRR(w.b, X86_ADD, kSize32, t(0), t(0), t(1));
    EXPECT_EQ(w.run(),
              "MOV.32 [EBP+0x248] <- EDX\n"
              "MOV.32 EDX <- [EBP+0x1c8]\n"
              "ADD.32 [EBP+0x1c4] <- [EBP+0x1c4], EDX\n"
              "MOV.32 EDX <- [EBP+0x248]\n")
        << "ECX was bound to the first source before the read-modify-write was chosen";
  }
  {
    Rewrite w;
    w.assign(r(4), 0, kSlotGuestHome);
    irSR(w.b, X86_MOV, kSize32, EBP, 0, 0, homeOfCoreReg(4), DS, r(4));
    EXPECT_EQ(w.run(), "") << "a store of r4 into its own home";
  }
  {
    Rewrite w;
    w.assign(t(0), EBX);
    w.assign(t(1), ESI);
    irDRMixed(w.b, X86_MOVZX, kSize32, t(0), kSize8, t(1));
    EXPECT_EQ(w.run(), "MOV.32 ECX <- ESI\nMOVZX.8 EBX <- CL\n") << "a byte of ESI through ECX";
  }
}

TEST(RewriteOperands, EcxCacheAndBorrowedRegisters) {
  {
    Rewrite w;
    w.assign(t(1), EDI);
    w.assign(t(2), ESI);
    w.assign(t(5), 0, 5);
    irDRR(w.b, X86_IMUL, kSize32, t(1), t(1), t(5));
    irDRR(w.b, X86_IMUL, kSize32, t(2), t(2), t(5));
    irI(w.b, X86_CALL_NEAR, 0x1000);
    irDRR(w.b, X86_IMUL, kSize32, t(2), t(2), t(5));
    EXPECT_EQ(w.run(),
              "MOV.32 ECX <- [EBP+0x1d4]\n"
              "IMUL.32 EDI <- EDI, ECX\n"
              "IMUL.32 ESI <- ESI, ECX\n"
              "CALL_NEAR.32 #0x1000\n"
              "MOV.32 ECX <- [EBP+0x1d4]\n"
              "IMUL.32 ESI <- ESI, ECX\n")
        << "the second read finds the value in ECX; a call forgets it";
  }
  {
    Rewrite w;
    w.assign(t(1), EDX);
    w.assign(t(5), 0, 5);
    w.assign(t(6), 0, 6);
    w.assign(t(7), EBX);
    irDRR(w.b, X86_IMUL, kSize32, t(1), t(5), t(6));
    irDRR(w.b, X86_IMUL, kSize32, t(1), t(5), t(6));
    irDI(w.b, X86_MOV, kSize32, t(7), 1);
    irDRR(w.b, X86_IMUL, kSize32, t(1), t(5), t(6));
    EXPECT_EQ(w.run(),
              "MOV.32 ECX <- [EBP+0x1d4]\n"
              "MOV.32 [EBP+0x24c] <- EBX\n"
              "MOV.32 EBX <- [EBP+0x1d8]\n"
              "IMUL.32 EDX <- ECX, EBX\n"
              "MOV.32 EBX <- [EBP+0x24c]\n"
              "MOV.32 EBX <- [EBP+0x1d8]\n"
              "IMUL.32 EDX <- ECX, EBX\n"
              "MOV.32 EBX <- [EBP+0x24c]\n"
              "MOV.32 EBX <- #0x1\n"
              "MOV.32 [EBP+0x24c] <- EBX\n"
              "MOV.32 EBX <- [EBP+0x1d8]\n"
              "IMUL.32 EDX <- ECX, EBX\n"
              "MOV.32 EBX <- [EBP+0x24c]\n")
        << "EBX is saved once, restored after each borrow, saved again after a write";
  }
  {
    Rewrite w;
    w.assign(t(1), EDI);
    w.assign(t(2), ESI);
    w.assign(t(3), EBX);
    w.assign(t(4), EDX);
    w.assign(t(5), 0, 5);
    irDR(w.b, X86_MOV, kSize32, ECX, t(2));
    irDRR(w.b, X86_IMUL, kSize32, t(1), t(1), t(5));
    irDRR(w.b, X86_SHL, kSize32, t(3), t(3), CL);
    irDRR(w.b, X86_SHL, kSize32, t(4), t(4), CL);
    EXPECT_EQ(w.run(),
              "MOV.32 ECX <- ESI\n"
              "MOV.32 [EBP+0x264] <- ECX\n"
              "MOV.32 ECX <- [EBP+0x1d4]\n"
              "IMUL.32 EDI <- EDI, ECX\n"
              "MOV.32 ECX <- [EBP+0x264]\n"
              "SHL.32 EBX <- EBX, CL\n"
              "SHL.32 EDX <- EDX, CL\n")
        << "ECX comes back from savedEcx once after serving as a scratch register";
  }
}

// Byte operands get a register with a byte form, XMM scratch registers are
// none that the node names, and a node that needs more scratch registers
// than there are is an internal error.
TEST(RewriteOperands, ScratchRegisterRules) {
  {
    Rewrite w;
    w.assign(t(0), EBX);
    w.assign(t(1), ESI);
    IrNode* n = irDRMixed(w.b, X86_MOVZX, kSize32, t(0), kSize8, t(1));
    n->operands[1] = (u16)ECX;  // the node names ECX as well
    n->subRegs[1] = kSubWhole32;
    EXPECT_EQ(w.run(),
              "MOV.32 ECX <- [EBP+0x264]\n"
              "MOV.32 [EBP+0x248] <- EDX\n"
              "MOV.32 EDX <- ESI\n"
              "MOVZX.8 EBX <- DL, ECX\n"
              "MOV.32 EDX <- [EBP+0x248]\n")
        << "ECX is named (and reloaded from savedEcx): the byte goes through EDX, not ESI or EDI";
  }
  {
    Rewrite w;
    w.assign(vt(0), xmm(3));
    w.assign(vt(1), 0, 4);
    IrNode* n = irDRRV(w.b, X86_BLENDVPS, kSize128, vt(0), vt(0), vt(1));
    n->operands[2] = (u16)xmm(0);  // the implicit mask register, named
    n->subRegs[2] = kSubWhole;
    EXPECT_EQ(w.run(),
              "MOVDQA.128 [EBP+0x480] <- xmm1\n"
              "MOVDQA.128 xmm1 <- [EBP+0x2c0]\n"
              "BLENDVPS.128 xmm3 <- xmm3, xmm1, xmm0\n"
              "MOVDQA.128 xmm1 <- [EBP+0x480]\n")
        << "XMM0 is named by the node: the scratch register is XMM1, saved around it";
  }
  static Rewrite* w;
  // ECX, EDX and EBX all named: no register with a byte form is left for a
  // byte of ESI.
  auto noByteRegister = []() -> int {
    Rewrite local;
    w = &local;
    w->assign(t(0), EBX);
    w->assign(t(1), ESI);
    IrNode* n = irDRR(w->b, X86_ADD, kSize8, t(0), t(0), t(1));
    n->operands[2] = (u16)ECX;
    n->operands[3] = (u16)EDX;
    w->run();
    return 0;
  };
  EXPECT_EQ(runInChild(noByteRegister), 255) << "fatal internal error";
  auto tooManySpilled = []() -> int {
    Rewrite local;
    w = &local;
    for (u32 i = 0; i < 5; i++) w->assign(t(i), 0, (s32)i);
    IrNode* n = irDRR(w->b, X86_IMUL, kSize32, t(0), t(1), t(2));
    n->operands[2] = (u16)t(3);
    n->operands[3] = (u16)t(4);
    n->operands[4] = (u16)t(0);
    w->run();
    return 0;
  };
  EXPECT_EQ(runInChild(tooManySpilled), 255) << "fatal internal error";
  // A general operand numbered like an XMM temporary: its record is of the
  // other kind and gives it no place.
  auto otherKind = []() -> int {
    Rewrite local;
    w = &local;
    w->assign(vt(0), xmm(3));
    u32 wrong = (regIdNumber(vt(0)) << 5) | kRegKindGpr;
    irDRI(w->b, X86_ADD, kSize32, wrong, wrong, 1);
    w->run();
    return 0;
  };
  EXPECT_EQ(runInChild(otherKind), 255) << "fatal internal error";
}

// --- The local allocator -------------------------------------------------------

std::string allocationOf(Unit& u) {
  return dumpText([](IrText* tx, void* p) { dumpAllocation(tx, (TranslatorThreadState*)p); }, u.s);
}

TEST(LocalAllocator, CostOrderAndHomes) {
  {
    Unit u;
    IrBlock* b = u.block(0x8000, 100, true);
    irDRR(b, X86_ADD, kSize32, r(0), r(0), r(1));
    irDRR(b, X86_ADD, kSize32, r(0), r(0), r(1));
    irDRR(b, X86_ADD, kSize32, t(0), r(0), r(0));
    irDRR(b, X86_ADD, kSize32, r(13), r(13), t(0));
    irDRR(b, X86_ADD, kSize32, r(0), r(0), t(0));
    ASSERT_EQ(u.backEndOnly(), 0);
    // Costs (weight 100): r0 483, t0 305, r13 152, r1 52. EDX, EDI, ESI go
    // out in that order; r13 takes ESP whatever its cost.
    EXPECT_EQ(allocationOf(u),
              "allocation\n"
              "  r0 <- EDX  cost 0x1e3\n"
              "  r1 <- ESI  cost 0x34\n"
              "  r13 <- ESP  cost 0x98\n"
              "  t0 <- EDI  cost 0x131\n");
  }
  {
    Unit u;
    IrBlock* b = u.block(0x8000, 100, true);
    for (u32 i = 0; i < 6; i++) irDI(b, X86_MOV, kSize32, r(i), i);
    for (u32 i = 0; i < 2; i++) irDI(b, X86_MOV, kSize32, t(i), i);
    for (u32 i = 0; i < 6; i++) irDRR(b, X86_ADD, kSize32, r(i), r(i), r(i));
    ASSERT_EQ(u.backEndOnly(), 0);
    // Equal costs: each record goes in front of the one inserted before it,
    // so r5 comes first. Past the four registers guest registers stay home
    // and temporaries take the next slots.
    EXPECT_EQ(allocationOf(u),
              "allocation\n"
              "  r0 <- home  cost 0xca\n"
              "  r1 <- home  cost 0xca\n"
              "  r2 <- EBX  cost 0xca\n"
              "  r3 <- ESI  cost 0xca\n"
              "  r4 <- EDI  cost 0xca\n"
              "  r5 <- EDX  cost 0xca\n"
              "  t0 <- spill 1  cost 0x65\n"
              "  t1 <- spill 0  cost 0x65\n");
  }
}

TEST(LocalAllocator, Exclusions) {
  {
    // Byte temporaries: only EDX or EBX, else a spill slot while ESI and EDI
    // are free.
    Unit u;
    IrBlock* b = u.block(0x8000, 100, true);
    for (u32 i = 0; i < 3; i++) {
      irDI(b, X86_MOV, kSize32, t(i), i);
      irDRI(b, X86_ADD, kSize8, t(i), t(i), 1);
    }
    ASSERT_EQ(u.backEndOnly(), 0);
    EXPECT_EQ(allocationOf(u),
              "allocation\n"
              "  t0 <- spill 0  cost 0xfd\n"
              "  t1 <- EBX  cost 0xfd\n"
              "  t2 <- EDX  cost 0xfd\n");
  }
  {
    // Between the save and the restore of EDX, no register gets EDX.
    Unit u;
    IrBlock* b = u.block(0x8000, 100, true);
    irSR(b, X86_MOV, kSize32, EBP, 0, 0, kSavedEdx, DS, EDX)->memAccess |= kMemSavesEdx;
    irDRR(b, X86_ADD, kSize32, t(0), t(0), t(0));
    irDM(b, X86_MOV, kSize32, EDX, EBP, 0, 0, kSavedEdx, DS)->memAccess |= kMemRestoresEdx;
    ASSERT_EQ(u.backEndOnly(), 0);
    EXPECT_NE(allocationOf(u).find("t0 <- EDI"), std::string::npos) << allocationOf(u);
  }
}

// The 32nd general spill slot gives the unit up; 31 do not.
TEST(LocalAllocator, ThirtySecondSpillSlot) {
  for (u32 slots = 31; slots <= 32; slots++) {
    Unit u;
    IrBlock* b = u.block(0x8000, 100, true);
    u.s->virtualRegCount = 200;
    u.s->unitFlags |= kUnitVectorRegs;  // the range then reaches the wide temporaries
    for (u32 i = 0; i < 4 + slots; i++) {
      u32 id = makeRegId(230 + i, kRegKindGpr);
      irDI(b, X86_MOV, kSize32, id, i);
      irDRR(b, X86_ADD, kSize32, id, id, id);
    }
    EXPECT_EQ(u.backEndOnly(), slots == 32 ? (int)kAbandonSpillSlots : 0) << slots << " slots";
  }
}

TEST(LocalAllocator, RangeAndEntryLoads) {
  Unit u;
  u.s->liveMapMask = (1u << 1) | (1u << 2) | (1u << 13) | (1u << 7);
  IrBlock* e = u.block(0x8000, 100, true);
  IrBlock* other = u.block(0x8010, 100);
  irDRR(e, X86_ADD, kSize32, r(2), r(2), r(1));
  irDRR(e, X86_ADD, kSize32, r(13), r(13), r(2));
  u.edge(e, other);
  irDRR(other, X86_SUB, kSize32, r(2), r(2), r(1));
  ASSERT_EQ(u.backEndOnly(), 0);
  EXPECT_EQ(u.s->registerIndexLimit, kIndexLocalGprLimit) << "without vector registers only r0-r15 and t0-t15";
  // The loads of r1 and r2 (with host registers, masked) stand first in
  // ascending order; r13 and r7 (unused) get none; the other block none.
  std::string text = dumpText([](IrText* tx, void*) { dumpIrBlockList(tx); }, nullptr);
  RegisterAssignment* a1 = assignmentOf(u.s, r(1));
  RegisterAssignment* a2 = assignmentOf(u.s, r(2));
  IrNode* first = firstNode(e);
  IrNode* second = nodeOfLink(first->link.next);
  EXPECT_EQ(first->x86Class, X86_MOV);
  EXPECT_EQ(irDestination(first, 0), a1->hostReg) << text;
  EXPECT_EQ(memoryDisplacement(first), homeOfCoreReg(1));
  EXPECT_EQ(irDestination(second, 0), a2->hostReg) << text;
  EXPECT_EQ(memoryDisplacement(second), homeOfCoreReg(2));
  EXPECT_NE(firstNode(other)->x86Class, X86_MOV) << text;
  EXPECT_EQ(assignmentOf(u.s, r(7))->hostReg, 0) << "a register of cost 0 gets nothing";
}

}  // namespace
