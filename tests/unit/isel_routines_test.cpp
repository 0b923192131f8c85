// The lazy-flag routines and the lowering support routines on their own:
// each case sets the descriptor state, runs one routine into an empty
// block and compares the nodes it appended (class, flags) and the state it
// left; the states that cannot occur stop the process.
#include <vector>

#include "tests/unit/xlate_support.h"
#include "xlate/isel/isel.h"

namespace {

struct UnitBlock {
  TranslatorThreadState* s;
  IrBlock* b;
};

UnitBlock freshBlock(u32 lazy = kLazyCaptured, u32 pending = 0, u32 live = kGuestFlagNzcv) {
  TranslatorThreadState* s = testTranslatorState();
  resetUnit(s);
  IrBlock* b = newBlockAtPc(0x1000);
  appendToBlockList(b);
  resetLoweringTemporaries(s);
  s->lazyFlags = lazy;
  s->carryPending = pending;
  s->liveFlags = (u8)live;
  return {s, b};
}

// "CLASS/flags" of every node of the block, space-separated.
std::string nodesOf(IrBlock* b) {
  std::string out;
  for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
    IrNode* n = nodeOfLink(l);
    char buf[64];
    snprintf(buf, sizeof buf, "%s%s/%x", out.empty() ? "" : " ", x86ClassName(n->x86Class), n->flags);
    out += buf;
  }
  return out;
}

const u32 N = kGuestFlagN, Z = kGuestFlagZ, C = kGuestFlagC, V = kGuestFlagV, ALL = kGuestFlagNzcv;

TEST(IselLazyFlags, MaterializeFlagsByDescriptor) {
  struct Case {
    u32 lazy, pending, need, clobber, clearPending;
    const char* nodes;
    u32 lazyAfter, pendingAfter;
  } cases[] = {
      // Everything in EFLAGS after an ALU instruction: LAHF for N/Z/C, SETO for V.
      {0xC101, 0, ALL, 0, 1, "LAHF/40 SETO/40", 0xC101C101, 0},
      {0xC101, 0, N | Z, 1, 1, "LAHF/40", kLazyCaptured, 0},
      {0xC101, 0, V, 0, 1, "SETO/40", 0xC101C101, 0},
      // N, Z, C in EFLAGS; V already captured.
      {0xC100, 0, ALL, 0, 1, "LAHF/40", 0xC101C100, 0},
      // N and Z in EFLAGS, the carry captured in AH: ROR AH, 1 moves it into
      // CF for the LAHF (no read of AX after the write of AH).
      {0xC000, 0, ALL, 0, 1, "ROR/20 LAHF/40", 0xC101C100, 0},
      // N and Z in EFLAGS, the carry pending in the carry register.
      {0xC000, 1, ALL, 0, 1, "BT/20 LAHF/40", 0xC101C100, 0},
      {0xC000, 1, ALL, 0, 0, "LAHF/40", 0xC101C000, 1},
      {0xC000, 1, N | Z, 1, 1, "LAHF/40", kLazyCaptured, 0},
      // Everything captured: only a pending carry is folded into AH.
      {kLazyCaptured, 0, ALL, 1, 1, "", kLazyCaptured, 0},
      {kLazyCaptured, 1, ALL, 1, 1, "AND/0 OR/0", kLazyCaptured, 0},
      {kLazyCaptured | 0xC000, 1, ALL, 0, 1, "BT/20 LAHF/40", kLazyCaptured | 0xC100, 0},
      // Only V or C in EFLAGS (from a meet): no node.
      {0x0100, 0, ALL, 0, 1, "", 0xC1010100, 0},
      // Nothing anywhere: nothing emitted and the descriptor stays 0.
      {0, 0, ALL, 1, 1, "", 0, 0},
  };
  for (const Case& c : cases) {
    UnitBlock t = freshBlock(c.lazy, c.pending);
    materializeFlags(t.b, c.lazy, c.need, c.clobber, c.clearPending);
    SCOPED_TRACE(testing::Message() << std::hex << "lazy 0x" << c.lazy << " pending " << c.pending << " need 0x"
                                    << c.need << " clobber " << c.clobber);
    EXPECT_EQ(nodesOf(t.b), c.nodes);
    EXPECT_EQ(t.s->lazyFlags, c.lazyAfter);
    EXPECT_EQ(t.s->carryPending, c.pendingAfter);
  }
}

TEST(IselLazyFlags, ConditionPreparation) {
  struct Case {
    u32 lazy, pending, cond;
    const char* nodes;
    u32 lazyAfter;
  } cases[] = {
      {0xC101, 0, 0, "", 0xC101},                          // EQ straight after CMP
      {kLazyCaptured, 0, 0, "SAHF/20", kLazyCaptured | 0xC100},
      {kLazyCaptured, 1, 1, "SAHF/20", kLazyCaptured | 0xC000},  // SAHF's CF is not C while a carry is pending
      // The captured carry: SAHF loads it with N and Z unless N and Z are in
      // EFLAGS (which SAHF would overwrite); V in EFLAGS stays.
      {kLazyCaptured, 0, 2, "SAHF/20", kLazyCaptured | 0xC100},
      {0x0001, 0, 3, "SAHF/20", 0xC101},
      {0xC000, 0, 2, "BT/20", 0xC100},
      {kLazyCaptured, 1, 3, "BT/20", kLazyCaptured},
      {0xC101, 0, 6, "", 0xC101},
      {0xC100, 0, 7, "LAHF/40 MOVZX/0 ADD/20", kLazyCaptured | 1},
      {kLazyCaptured, 0, 10, "MOVZX/0 ADD/20 SAHF/20", kLazyNeutral},
      {0xC000, 1, 8, "BT/20", 0xC100},
      {kLazyCaptured, 1, 9, "SAHF/20 BT/20", kLazyCaptured | 0xC100},
      {0xC000, 0, 12, "ROR/20 LAHF/40 MOVZX/0 ADD/20 SAHF/20", kLazyNeutral},
      {0x1234, 0, 14, "", 0x1234},
  };
  for (const Case& c : cases) {
    UnitBlock t = freshBlock(c.lazy, c.pending);
    prepareConditionFlags(t.b, c.cond);
    SCOPED_TRACE(testing::Message() << std::hex << "lazy 0x" << c.lazy << " pending " << c.pending << " cond "
                                    << std::dec << c.cond);
    EXPECT_EQ(nodesOf(t.b), c.nodes);
    EXPECT_EQ(t.s->lazyFlags, c.lazyAfter);
  }
}

GuestInsn* insnWriting(u32 written, u32 id = 78) {
  GuestInsn* g = newGuestInsn();
  g->opcode = (u16)(id | (4u << kOpcodeLengthShift));
  g->flagsWritten = (u8)written;
  g->liveAfter = ALL;
  return g;
}

TEST(IselLazyFlags, WrittenFlagsRecord) {
  struct Case {
    u32 written, complement, carrySource;
    const char* nodes;
    u32 lazyAfter, pendingAfter;
  } cases[] = {
      {0, 0, 0, "", kLazyCaptured, 1},
      {N | Z, 0, 0, "", 0xC000, 1},
      {N | Z | C, 0, RegIdCarry, "", 0xC000, 1},
      {N | Z | C, 0, 0, "", 0xC100, 0},
      {ALL, 1, 0, "CMC/60", 0xC101, 0},
      {ALL, 0, 0, "", 0xC101, 0},
  };
  for (const Case& c : cases) {
    UnitBlock t = freshBlock(kLazyCaptured, 1);
    recordWrittenFlags(t.b, insnWriting(c.written), c.complement, c.carrySource);
    SCOPED_TRACE(testing::Message() << "written " << c.written);
    EXPECT_EQ(nodesOf(t.b), c.nodes);
    EXPECT_EQ(t.s->lazyFlags, c.lazyAfter);
    EXPECT_EQ(t.s->carryPending, c.pendingAfter);
  }
  // A VMRS or MRC to APSR_nzcv has put the flags into AH and AL itself.
  for (u32 id : {400u, 917u, 323u, 923u}) {
    UnitBlock t = freshBlock(0xC101);
    GuestInsn* g = insnWriting(ALL, id);
    g->operands[0].reg = 15;
    recordWrittenFlags(t.b, g, 0, 0);
    EXPECT_EQ(t.s->lazyFlags, kLazyCaptured) << id;
  }
}

TEST(IselLazyFlagsDeath, StatesThatCannotOccurStop) {
  EXPECT_EXIT(
      {
        UnitBlock t = freshBlock(0x4000);
        materializeFlags(t.b, 0x4000, ALL, 0, 1);
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(
      {
        UnitBlock t = freshBlock();
        prepareConditionFlags(t.b, 15);
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(
      {
        UnitBlock t = freshBlock();
        recordWrittenFlags(t.b, insnWriting(C | V), 0, 0);
      },
      ::testing::ExitedWithCode(255), "");
  // The fourteenth general temporary of one instruction would be the
  // carry register while it holds a pending carry.
  EXPECT_EXIT(
      {
        UnitBlock t = freshBlock(0xC000, 1);
        for (int i = 0; i < 14; i++) takeGprTemp();
      },
      ::testing::ExitedWithCode(255), "");
}

TEST(IselLazyFlags, ThirteenTemporariesWithPendingCarryAreFine) {
  UnitBlock t = freshBlock(0xC000, 1);
  u32 last = 0;
  for (int i = 0; i < 13; i++) last = takeGprTemp();
  EXPECT_EQ(last, RegIdCarry - kRegIdStep);
  t.s->carryPending = 0;
  EXPECT_EQ(takeGprTemp(), (u32)RegIdCarry);
}

TEST(IselLazyFlags, MeetOfPredecessorStates) {
  // Two predecessors ending in 0xc101 and 0xc1010000: the AND is 0, and with
  // a live flag the first predecessor gets the capture appended.
  UnitBlock t = freshBlock();
  TranslatorThreadState* s = t.s;
  IrBlock* p1 = t.b;
  IrBlock* p2 = newBlockAtPc(0x2000);
  IrBlock* j = newBlockAtPc(0x3000);
  addIrEdge(p1, j);
  addIrEdge(p2, j);
  p1->endFlags = 0xC101;
  p2->endFlags = kLazyCaptured;
  j->liveFlags = (u8)(Z | V);
  meetPredecessorFlags(j);
  EXPECT_EQ(nodesOf(p1), "LAHF/40 SETO/40");
  EXPECT_EQ(nodesOf(p2), "");
  EXPECT_EQ(p1->endFlags, 0xC101C101u);
  EXPECT_EQ(s->lazyFlags, kLazyCaptured);
  // A block with no live flag takes any predecessor states as they are.
  p1->endFlags = 0xC000;
  j->liveFlags = 0;
  IrListLink before = p1->nodes;
  meetPredecessorFlags(j);
  EXPECT_EQ(p1->nodes.prev, before.prev);
  EXPECT_EQ(s->lazyFlags, 0xC000u & kLazyCaptured);
}

TEST(IselSupport, BitFieldExtraction) {
  struct Case {
    bool isSigned;
    u32 msb, lsb;
    const char* nodes;
    u32 andMask;
  } cases[] = {
      {false, 31, 0, "MOV/0", 0},
      {false, 15, 0, "MOVD/0 PEXTRW/0", 0},
      {false, 31, 16, "MOVD/0 PEXTRW/0", 0},
      {false, 23, 8, "AND/0 SHR/0", 0x00FFFF00},
      {true, 7, 0, "AND/0 SHR/0 MOVSX/0", 0xFF},
      {true, 4, 2, "AND/0 SHR/0 XOR/0 TEST/20 CMOVNZ/41", 0x1C},
      {true, 31, 16, "MOVD/0 PEXTRW/0 MOVSX/0", 0},
  };
  for (const Case& c : cases) {
    UnitBlock t = freshBlock(0xC101);
    u32 d = guestRegId(0), n = guestRegId(1);
    if (c.isSigned)
      lowerSignedBitfieldExtract(t.b, d, n, c.msb, c.lsb);
    else
      lowerUnsignedBitfieldExtract(t.b, d, n, c.msb, c.lsb);
    SCOPED_TRACE(testing::Message() << "msb " << c.msb << " lsb " << c.lsb << " signed " << c.isSigned);
    EXPECT_EQ(nodesOf(t.b), c.nodes);
    IrNode* first = firstNode(t.b);
    if (c.andMask) EXPECT_EQ(first->imm0, c.andMask);
    if (first->x86Class == X86_MOVD) {
      EXPECT_EQ(nodeOfLink(first->link.next)->imm0, c.lsb / 16);
      EXPECT_TRUE(t.s->unitFlags & kUnitFpUsed);
    }
    // AND destroys EFLAGS: the descriptor no longer claims them.
    if (c.andMask) EXPECT_EQ(t.s->lazyFlags, 0u);
  }
  UnitBlock t = freshBlock();
  lowerSignedBitfieldExtract(t.b, guestRegId(0), guestRegId(1), 4, 2);
  IrNode* x = nodeOfLink(firstNode(t.b)->link.next->next);
  EXPECT_EQ(x->imm0, 0xFFFFFFF8u);
  EXPECT_EQ(nodeOfLink(x->link.next)->imm0, 4u);
}

TEST(IselSupport, VectorRegisterArithmetic) {
  struct Step {
    u32 reg, step, expect;
  } steps[] = {
      {guestSReg(7), 1, guestSReg(0)},   {guestSReg(12), 3, guestSReg(15)}, {guestDReg(3), 2, guestDReg(1)},
      {guestDReg(17), 3, guestDReg(16)}, {guestSReg(31), 2, guestSReg(25)},
  };
  for (const Step& s : steps) EXPECT_EQ(vfpBankStep(s.reg, s.step), s.expect) << s.reg << " + " << s.step;
  EXPECT_EQ(firstSOfD(171), 144u);
  EXPECT_EQ(firstSOfD(182), 135u);
  EXPECT_EQ(isLowDOfQ(guestDReg(6)), 1u);
  EXPECT_EQ(isLowDOfQ(guestDReg(7)), 0u);
  EXPECT_EQ(qRegisterOfD(guestDReg(7)), 6434u);

  UnitBlock t = freshBlock();
  GuestInsn* g = newGuestInsn();
  g->opcode = 0;
  g->operands[0].reg = kRegCodeD0 + 4;
  t.s->vfpLength = 1;
  EXPECT_EQ(isVfpScalarDest(g, t.s), 1u);
  t.s->vfpLength = 4;
  EXPECT_EQ(isVfpScalarDest(g, t.s), 0u);
  g->operands[0].reg = kRegCodeD0 + 18;
  EXPECT_EQ(isVfpScalarDest(g, t.s), 1u);
}

TEST(IselSupport, ExitsOfAUnit) {
  UnitBlock t = freshBlock();
  InstallRecord* r = &t.s->installRecord;
  u32 last = 0;
  for (u32 i = 0; i < 22; i++) last = addExitTarget(r, 0x8000 + 4 * i);
  EXPECT_EQ(last, 0x1000015u);
  EXPECT_EQ(r->exits[21].targetPc, 0x8000u + 84);
  EXPECT_TRUE(r->exits[21].flags & kExitLive);
  clearExitEntryFlag(r, last);
  clearExitEntryFlag(r, last);
  EXPECT_FALSE(r->exits[21].flags & kExitLive);
  EXPECT_EQ(r->exitCount, 22);
  int step = runUnitStep([&] { addExitTarget(r, 0x9000); });
  EXPECT_EQ(step, kStepLimitEscape);
  EXPECT_EQ(t.s->abandonReason, (u32)kAbandonStack);
}

TEST(IselSupport, GuestCarryAsRegister) {
  UnitBlock t = freshBlock(kLazyCaptured, 0);
  guestCarryToRegister(t.b, guestRegId(0));
  EXPECT_EQ(nodesOf(t.b), "TEST/20 SETZ/40");
  EXPECT_EQ(irSource(firstNode(t.b), 0), (u32)RegIdEax);
  EXPECT_EQ(irSourceSubReg(firstNode(t.b), 0), (u32)kSubHighByte);
  UnitBlock u = freshBlock(kLazyCaptured, 1);
  guestCarryToRegister(u.b, guestRegId(0));
  EXPECT_EQ(irSource(firstNode(u.b), 0), (u32)RegIdCarry);
}

}  // namespace

namespace {

// An MRC to APSR_nzcv (which the decoder leaves to the interpreter today)
// puts the thread-ID bits 31-28 into the captured flags itself: the
// descriptor after it says "all captured", not "all in EFLAGS".
TEST(IselLowering, MrcToApsrLeavesFlagsCaptured) {
  UnitBlock t = freshBlock(0xC101);
  GuestInsn* g = newGuestInsn();
  g->opcode = (u16)(323 | (4u << kOpcodeLengthShift));
  g->decodeClass = kClassCoprocessor;
  g->condition = 14;
  g->operands[0].reg = 15;
  g->operands[0].flags = kOperandRegister;
  g->flagsWritten = ALL;
  g->liveAfter = ALL;
  t.s->loweredFirst = t.s->loweredLast = g;
  lowerGuestInsn(t.b, g, t.s);
  EXPECT_EQ(t.s->lazyFlags, kLazyCaptured);
  EXPECT_EQ(nodesOf(t.b), "MOV/0 TEST/20 SETZ/40 SHL/0 AND/0 SHR/0 OR/0 TEST/20 SETNZ/40");
}

}  // namespace

namespace {

TEST(IselLoweringDeath, DecodeAndLoweringDisagreementsStop) {
  // A class-26 instruction that is none of the four saturations.
  EXPECT_EXIT(
      {
        UnitBlock t = freshBlock();
        GuestInsn* g = insnWriting(0, 78);
        g->decodeClass = kClassSaturate;
        lowerSaturate(g, t.b);
      },
      ::testing::ExitedWithCode(255), "");
  // A copy of the incoming carry that saveIncomingCarry never took.
  EXPECT_EXIT(
      {
        UnitBlock t = freshBlock();
        t.s->carrySource = (u16)RegIdCarry;
        t.s->savedCarry = 0;
        emitImmediateShift(t.b, kGuestShiftLsl, guestRegId(1), 0, guestRegId(0));
      },
      ::testing::ExitedWithCode(255), "");
}

}  // namespace
