// Flag liveness, post-dominators and the block-boundary register mapping.
// Liveness and post-dominators are checked against plain fixpoints over
// random graphs (liveness never below, post-dominators never beyond), and
// by the cases that matter; the register mapping by its table limits and
// the home traffic of vector lanes and of vector registers kept through a
// loop.
#include <algorithm>
#include <random>

#include "tests/unit/front_support.h"

namespace {

enum : u32 {
  kBase = 0x30000000,
  kAddR3 = 0xE2833001,
  kBxLr = 0xE12FFF1E,
  kCmpR0 = 0xE3500000,
  kSvc = 0xEF000000,
  kMovR7 = 0xE3A07014,
  kAndsShiftByReg = 0xE0110312,  // ands r0, r1, r2, lsl r3
  kMovsR0R1 = 0xE1B00001,        // movs r0, r1 (writes N and Z)
};

u32 armB(u32 from, u32 to, u32 cond = 14) { return (cond << 28) | 0x0A000000 | (((to - from - 8) >> 2) & 0xFFFFFF); }

class AnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override { resetProfiles(); }
  template <class F>
  void inUnit(F f) {
    int step = runUnitStep([&] {
      beginHandUnit();
      f(currentTranslatorState());
    });
    EXPECT_EQ(step, kStepReturned) << unitText();
  }
};

u32 liveAfter(IrBlock* b, u32 i) { return insnsOf(b)[i]->liveAfter & 0xFF; }

TEST_F(AnalysisTest, FlagLivenessCases) {
  // An exit makes every flag live; a compare whose flags are overwritten
  // before any read leaves them dead.
  inUnit([](TranslatorThreadState*) {
    IrBlock* a = handBlock(kBase, {kCmpR0, kMovsR0R1, kCmpR0, kAddR3});
    computeFlagLiveness(1);
    EXPECT_EQ(liveAfter(a, 3), 63u);
    EXPECT_EQ(liveAfter(a, 2), 63u);
    EXPECT_EQ(liveAfter(a, 1), 0x30u) << "the second compare writes NZCV";
    EXPECT_EQ(liveAfter(a, 0), 0x30u) << "MOVS writes N and Z; C and V die at the second compare";
    EXPECT_EQ(a->liveFlags, 0x30u);
  });
  // A back edge carries what its loop header needs. A loop that compares
  // before its branch, left for a block that compares again, keeps no NZCV
  // alive after the branch (a shift between compare and branch then need
  // not save them); a header that reads Z before its own compare keeps Z
  // alive across the back edge, and a loop left for an exit keeps all.
  inUnit([](TranslatorThreadState*) {
    IrBlock* h = handBlock(kBase, {kCmpR0, armB(kBase + 4, kBase, 1)});
    IrBlock* x = handBlock(kBase + 8, {kCmpR0, kBxLr});
    handEdge(h, x, 0, 64);
    handEdge(h, h, kEdgeJump | kEdgeBack, 64);
    computeFlagLiveness(1);
    EXPECT_EQ(liveAfter(h, 1), 63u & ~(u32)kGuestFlagNzcv);
    EXPECT_EQ(h->liveFlags, 63u & ~(u32)kGuestFlagNzcv);
  });
  inUnit([](TranslatorThreadState*) {
    IrBlock* h = handBlock(kBase, {0x12833001, kCmpR0, armB(kBase + 8, kBase, 1)});  // addne; cmp; bne
    IrBlock* m = handBlock(kBase + 12, {kAddR3});
    IrBlock* x = handBlock(kBase + 16, {kCmpR0, kBxLr});
    handEdge(h, m, 0, 64);
    handEdge(h, h, kEdgeJump | kEdgeBack, 64);
    handEdge(m, x, 0, 64);
    computeFlagLiveness(1);
    EXPECT_EQ(liveAfter(h, 2), (63u & ~(u32)kGuestFlagNzcv) | kGuestFlagZ);
    EXPECT_EQ(liveAfter(h, 0), 63u & ~(u32)kGuestFlagNzcv) << "the compare writes NZCV";
    EXPECT_EQ(h->liveFlags & kGuestFlagNzcv, (u32)kGuestFlagZ);
  });
  inUnit([](TranslatorThreadState*) {
    IrBlock* h = handBlock(kBase, {kCmpR0, armB(kBase + 4, kBase, 1)});
    IrBlock* x = handBlock(kBase + 8, {});
    handEdge(h, x, 0, 64);
    handEdge(h, h, kEdgeJump | kEdgeBack, 64);
    computeFlagLiveness(1);
    EXPECT_EQ(liveAfter(h, 1), 63u) << "the loop is left for an exit";
  });
  // A shift by a register in a logical operation reads the carry.
  inUnit([](TranslatorThreadState*) {
    IrBlock* a = handBlock(kBase, {kCmpR0, kAndsShiftByReg, kCmpR0, kBxLr});
    computeFlagLiveness(1);
    EXPECT_EQ(liveAfter(a, 0) & kGuestFlagC, kGuestFlagC);
  });
}

// ARM Linux keeps NZCV across a system call, so the SVC's exit stores them:
// flags set before it stay live. A library-call pseudo instruction that
// leaves for a service still clobbers them.
TEST_F(AnalysisTest, SystemCallKeepsFlagsLive) {
  inUnit([](TranslatorThreadState*) {
    IrBlock* a = handBlock(kBase, {kCmpR0, kMovR7, kSvc});
    computeFlagLiveness(1);
    EXPECT_EQ(liveAfter(a, 0) & kGuestFlagNzcv, (u32)kGuestFlagNzcv);
    EXPECT_EQ(liveAfter(a, 1) & kGuestFlagNzcv, (u32)kGuestFlagNzcv);
  });
  inUnit([](TranslatorThreadState*) {
    IrBlock* a = handBlock(kBase, {kCmpR0, kMovR7, 0xEB000010});
    setInsnOpcode(insnsOf(a)[2], 672);
    computeFlagLiveness(1);
    EXPECT_EQ(liveAfter(a, 1), 0u);
    EXPECT_EQ(liveAfter(a, 0), 0u);
  });
}

TEST_F(AnalysisTest, PostDominatorsOfADiamond) {
  inUnit([](TranslatorThreadState* s) {
    IrBlock* a = handBlock(kBase, {kCmpR0});
    IrBlock* b = handBlock(kBase + 0x10, {kAddR3});
    IrBlock* c = handBlock(kBase + 0x20, {kAddR3});
    IrBlock* d = handBlock(kBase + 0x30, {kBxLr});
    handEdge(a, b, 0, 64);
    handEdge(a, c, kEdgeJump, 64);
    handEdge(b, d, kEdgeJump, 128);
    handEdge(c, d, kEdgeJump, 128);
    orderRegionBlocks(0, s);
    computeFlagLiveness(1);
    for (IrBlock* x : {a, b, c, d}) EXPECT_TRUE(x->postDominators[0] & (1u << d->id)) << (u32)x->id;
    EXPECT_FALSE(a->postDominators[0] & (1u << b->id));
    EXPECT_FALSE(a->postDominators[0] & (1u << c->id));
  });
}

// Random graphs: liveness at least the plain fixpoint's, post-dominators at
// most the plain fixpoint's.
TEST_F(AnalysisTest, LivenessAndPostDominatorsAgainstFixpoints) {
  std::mt19937 rng(77);
  const u32 words[] = {
      0xE3500000,  // cmp r0, #0: writes NZCV
      0x12833001,  // addne: reads Z
      0xE2833001,  // add: nothing
      0xE1B00001,  // movs r0, r1: writes N Z
      0xB2833001,  // addlt: reads N V
      0xE0B00001,  // adcs r0, r0, r1: reads C, writes NZCV
      0x82833001,  // addhi: reads C Z
      kAndsShiftByReg,
  };
  for (u32 round = 0; round < 200; round++) {
    u32 n = 2 + rng() % 12;
    inUnit([&](TranslatorThreadState* s) {
      std::vector<IrBlock*> blocks;
      for (u32 i = 0; i < n; i++) {
        std::vector<u32> code;
        for (u32 k = 0, m = 1 + rng() % 4; k < m; k++) code.push_back(words[rng() % 8]);
        blocks.push_back(handBlock(kBase + 0x100 * i, code));
      }
      // Every block reachable from the first, as in a region: a spine of
      // forward edges, and a second edge forward or back.
      for (u32 i = 0; i + 1 < n; i++) {
        u32 outs = 1 + rng() % 2;
        u32 t1 = i + 1;
        handEdge(blocks[i], blocks[t1], kEdgeJump, 64);
        if (outs == 2 && rng() % 3 && i > 0) {
          // Back to a block after the first: as in a region, whose entry
          // has no predecessor.
          u32 back = 1 + rng() % i;
          handEdge(blocks[i], blocks[back], 0, 64);
        } else if (outs == 2) {
          u32 t2 = i + 1 + rng() % (n - i - 1);
          if (t2 != t1) handEdge(blocks[i], blocks[t2], 0, 64);
        }
      }
      orderRegionBlocks(0, s);
      ASSERT_EQ(verifierText(kPassOrder), "");
      computeFlagLiveness(1);
      // Plain liveness: iterate over every edge alike.
      std::vector<IrBlock*> list = listedBlocks();
      std::vector<u32> liveIn(kMaxIrBlocks, 0);
      auto liveOut = [&](IrBlock* b) {
        std::vector<IrEdge*> out = outEdges(b);
        if (out.empty()) return 63u;
        u32 a = 0;
        for (IrEdge* e : out) a |= liveIn[e->target];
        return a;
      };
      auto effect = [](GuestInsn* g, u32 a) {
        u32 w = g->flagsWritten, r = g->flagsRead;
        if ((DecodeInfoTable[insnOpcodeId(g)].attributes & kAttrLogical) && (w & 2) &&
            hasOpcodeProperty(insnOpcodeId(g), kPropShiftByRegister)) {
          r |= 2;
          w &= ~2u;
        }
        return (a & ~w) | r;
      };
      for (bool changed = true; changed;) {
        changed = false;
        for (IrBlock* b : list) {
          u32 a = liveOut(b);
          std::vector<GuestInsn*> g = insnsOf(b);
          for (u32 k = (u32)g.size(); k-- > 0;) a = effect(g[k], a);
          if (a != liveIn[b->id]) changed = true, liveIn[b->id] = a;
        }
      }
      for (IrBlock* b : list) {
        u32 a = liveOut(b);
        std::vector<GuestInsn*> g = insnsOf(b);
        for (u32 k = (u32)g.size(); k-- > 0;) {
          u32 computed = g[k]->liveAfter & 0xFF;
          EXPECT_EQ(computed & a, a) << "round " << round << " block " << (u32)b->id << " insn " << k;
          a = effect(g[k], a);
        }
      }
      // Plain post-dominators.
      std::vector<u32> pd(kMaxIrBlocks, 0);
      u32 all = 0;
      for (IrBlock* b : list) all |= 1u << b->id;
      for (IrBlock* b : list) pd[b->id] = outEdges(b).empty() ? 1u << b->id : all;
      for (bool changed = true; changed;) {
        changed = false;
        for (IrBlock* b : list) {
          std::vector<IrEdge*> out = outEdges(b);
          if (out.empty()) continue;
          u32 x = all;
          for (IrEdge* e : out) x &= pd[e->target];
          x |= 1u << b->id;
          if (x != pd[b->id]) changed = true, pd[b->id] = x;
        }
      }
      for (IrBlock* b : list)
        EXPECT_EQ(b->postDominators[0] & ~pd[b->id], 0u) << "round " << round << " block " << (u32)b->id;
    });
  }
}

// Register mapping on lowered blocks.
IrBlock* loweredBlock(u32 address) {
  IrBlock* b = newBlockAtPc(address);
  b->stateFlags = (u8)((b->stateFlags & ~kBlockPendingLowering) | kBlockSelected);
  appendToBlockList(b);
  return b;
}

TEST_F(AnalysisTest, ValueTableLimits) {
  const struct {
    u32 writes;
    int step;
  } rows[] = {{495, kStepReturned}, {496, kStepLimitEscape}};
  for (const auto& r : rows) {
    TranslatorThreadState* s = nullptr;
    int step = runUnitStep([&] {
      beginHandUnit();
      s = currentTranslatorState();
      IrBlock* b = loweredBlock(kBase);
      // Each write of the temporary makes a value of its own: 17 incoming
      // values and these fill the 512 entries.
      for (u32 i = 0; i < r.writes; i++) irD(b, X86_NOP, kSize32, RegIdGprTemp0);
      reconcileBlockRegisterMaps(s);
    });
    EXPECT_EQ(step, r.step) << r.writes;
    if (step == kStepLimitEscape) EXPECT_EQ(s->abandonReason, (u32)kAbandonLocationTable);
  }
  TranslatorThreadState* s = nullptr;
  int step = runUnitStep([&] {
    beginHandUnit();
    s = currentTranslatorState();
    s->largeUnit = 1;
    s->virtualRegCount = 1020;
    IrBlock* b = loweredBlock(kBase);
    for (u32 i = 0; i < 4; i++) irD(b, X86_NOP, kSize32, RegIdGprTemp0 + 32 * i);
    reconcileBlockRegisterMaps(s);
  });
  EXPECT_EQ(step, kStepLimitEscape);
  EXPECT_EQ(s->abandonReason, (u32)kAbandonVirtualRegs);
}

std::vector<IrNode*> nodesOf(IrBlock* b) {
  std::vector<IrNode*> v;
  for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) v.push_back(nodeOfLink(l));
  return v;
}

TEST_F(AnalysisTest, VectorReadsFromHomes) {
  // SQRTSS reads S0 straight from its home; ADDSS loads it first.
  inUnit([](TranslatorThreadState* s) {
    s->unitFlags |= kUnitVectorRegs;
    IrBlock* b = loweredBlock(kBase);
    IrNode* sqrt = irDR(b, X86_SQRTSS, kSize32, hostXmm(1), guestSReg(0));
    IrNode* add = irDRR(b, X86_ADDSS, kSize32, hostXmm(2), hostXmm(2), guestSReg(0));
    reconcileBlockRegisterMaps(s);
    EXPECT_EQ(sqrt->operands[0], RegIdMemory);
    EXPECT_EQ(sqrt->operands[1], RegIdEbp);
    EXPECT_EQ(sqrt->imm0, 144u);
    EXPECT_EQ(sqrt->accessSize, kSize32);
    std::vector<IrNode*> n = nodesOf(b);
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[1]->x86Class, X86_MOVD);
    EXPECT_EQ(irDestination(n[1], 0), guestSReg(0));
    EXPECT_EQ(n[2], add);
  });
  // A write of D0, then reads of S0 and S1: the lanes disagree, so all go
  // through the homes.
  inUnit([](TranslatorThreadState* s) {
    s->unitFlags |= kUnitVectorRegs;
    IrBlock* b = loweredBlock(kBase);
    irD(b, X86_NOP, kSize64, guestDReg(0));
    irR(b, X86_NOP, kSize32, guestSReg(0));
    irR(b, X86_NOP, kSize32, guestSReg(1));
    reconcileBlockRegisterMaps(s);
    std::vector<IrNode*> n = nodesOf(b);
    ASSERT_EQ(n.size(), 6u);
    EXPECT_EQ(n[1]->x86Class, X86_MOVQ) << "the write is stored to D0's home";
    EXPECT_EQ(n[1]->imm0, 144u);
    EXPECT_EQ(n[2]->x86Class, X86_MOVD);
    EXPECT_EQ(n[2]->imm0, 144u) << "S0 is loaded from its own home";
    EXPECT_EQ(n[4]->x86Class, X86_MOVD);
    EXPECT_EQ(n[4]->imm0, 148u) << "S1 from its own";
  });
  // A read of D1 while Q0 holds nothing makes a value of its own.
  inUnit([](TranslatorThreadState* s) {
    s->unitFlags |= kUnitVectorRegs;
    IrBlock* b = loweredBlock(kBase);
    IrNode* read = irR(b, X86_NOP, kSize64, guestDReg(1));
    irD(b, X86_NOP, kSize128, guestQReg(0));
    reconcileBlockRegisterMaps(s);
    EXPECT_GT(read->values[0], 32u);
    EXPECT_EQ(read->subRegs[0], kSubLow16);
  });
}

TEST_F(AnalysisTest, SmallUnitsStoreWritesAndMarkReads) {
  inUnit([](TranslatorThreadState* s) {
    IrBlock* b = loweredBlock(kBase);
    irDR(b, X86_NOP, kSize32, guestCoreReg(1), guestCoreReg(2));
    irR(b, X86_NOP, kSize32, guestCoreReg(13));  // r13 is not followed
    reconcileBlockRegisterMaps(s);
    std::vector<IrNode*> n = nodesOf(b);
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[1]->x86Class, X86_MOV);
    EXPECT_EQ(n[1]->imm0, 48u + 4);
    EXPECT_EQ(s->liveMapMask, 1u << 2);
  });
}

// A guest register used as the base or index of a memory operand is a
// source like any other: a small unit loads it at the entry, a large unit
// gives the address the value's virtual register (a MOV r0 <- r7 and a load
// from [r0] read the same value).
TEST_F(AnalysisTest, AddressRegistersAreFollowed) {
  inUnit([](TranslatorThreadState* s) {
    IrBlock* b = loweredBlock(kBase);
    irDM(b, X86_MOV, kSize32, guestCoreReg(0), guestCoreReg(1), guestCoreReg(2), 4, 8, RegIdSegDs);
    reconcileBlockRegisterMaps(s);
    EXPECT_EQ(s->liveMapMask, (1u << 1) | (1u << 2)) << "base and index are read";
  });
  inUnit([](TranslatorThreadState* s) {
    s->largeUnit = 1;
    IrBlock* b = loweredBlock(kBase);
    IrNode* copy = irDR(b, X86_MOV, kSize32, guestCoreReg(0), guestCoreReg(7));
    IrNode* load = irDM(b, X86_MOVZX, kSize32, guestCoreReg(2), guestCoreReg(0), 0, 0, 0, RegIdSegDs);
    irDRI(b, X86_ADD, kSize32, guestCoreReg(0), guestCoreReg(0), 1);
    reconcileBlockRegisterMaps(s);
    u32 copied = irDestination(copy, 0);
    EXPECT_TRUE(isVirtualRegId(copied)) << "the copy's value has a virtual register";
    EXPECT_EQ(load->operands[memDescBaseSlot(load->memDescriptor)], copied) << "the load's address is that value";
  });
}

// A large unit's innermost loop: preheader P, header H with its own back
// edge, exit E. The accumulator (Q0, or D1 alone: Q0's home reached only in
// halves keeps each half apart) is read before it is written in every pass;
// Q1 is written whole before it is read. The accumulator lives in one
// virtual register through the loop (loaded at the end of P, stored at the
// start of E, no home access of it in H, the addition made straight into
// it; around a call it goes home before and is loaded again after, before
// a guest memory access that may fault it goes home for the fault's frame);
// Q1 keeps its store in H and is read from a register. Another access to
// Q0's home (S0 is one of its lanes), or seven other vector values live
// across the addition (no XMM register left for it), keeps the
// accumulator's home traffic.
struct HomeUse {
  u32 loads = 0, stores = 0;
  u32 reg = 0;    // the register of the last one
  u32 width = 0;  // its access width in bytes
};

HomeUse homeUses(IrBlock* b, u32 disp) {
  HomeUse u;
  for (IrNode* n : nodesOf(b)) {
    if (!n->memDescriptor) continue;
    u32 slot = memDescBaseSlot(n->memDescriptor);
    u32 d = n->operands[slot + 2] == RegIdImmediate2 ? n->imm1 : n->imm0;
    if (n->operands[slot] != RegIdEbp || d != disp) continue;
    u.width = SizeCodeBits[n->accessSize] / 8;
    if (irDestination(n, 0) == RegIdMemory) {
      u.stores++;
      u.reg = n->operands[0];
    } else {
      u.loads++;
      u.reg = irDestination(n, 0);
    }
  }
  return u;
}

// A small unit with vector registers: D1 (home 152) is written (its value
// reaches the exit, so it is tied to its home and stored after the write),
// something happens, and D1 is read again. The second read comes from the
// register (one read of the home in all, the incoming value's) unless what
// happened may have changed the home or the register: a helper call that
// does not say it leaves the vector homes, a write of S2 (a lane of D1), a
// store into D1's home. Through a join, the register serves only when it
// holds the home on every way in.
TEST_F(AnalysisTest, VectorReadsComeFromTheRegisterHoldingTheirHome) {
  enum Between { kNothing, kRedoCall, kCall, kLaneWrite, kHomeStore, kOtherWrite };
  const struct {
    const char* what;
    Between between;
    u32 homeReads;
  } rows[] = {
      {"nothing between", kNothing, 1},
      {"a redo call that keeps the other homes", kRedoCall, 1},
      {"another helper call", kCall, 2},
      {"a write of S2, a lane of D1", kLaneWrite, 2},
      {"a store into D1's home", kHomeStore, 2},
      {"a write of D4", kOtherWrite, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    inUnit([&](TranslatorThreadState* s) {
      s->unitFlags |= kUnitVectorRegs;
      IrBlock* a = loweredBlock(kBase);
      a->entryFlags |= kBlockEntry;
      irDRR(a, X86_ADDSD, kSize64, guestDReg(1), guestDReg(1), guestDReg(2));
      if (r.between == kRedoCall || r.between == kCall) {
        IrNode* call = irI(a, X86_CALL_NEAR, 0x1000);
        if (r.between == kRedoCall) call->flags |= kNodeCallKeepsVectorHomes;
      }
      if (r.between == kLaneWrite) irDR(a, X86_MOVD, kSize32, guestSReg(2), guestCoreReg(0));
      if (r.between == kHomeStore) irSR(a, X86_MOV, kSize32, RegIdEbp, 0, 0, 156, RegIdSegDs, guestCoreReg(0));
      if (r.between == kOtherWrite) irDR(a, X86_MOVQ, kSize64, guestDReg(4), guestDReg(5));
      IrNode* use = irDRR(a, X86_MULSD, kSize64, guestDReg(3), guestDReg(3), guestDReg(1));
      reconcileBlockRegisterMaps(s);
      EXPECT_EQ(homeUses(a, 152).loads, r.homeReads);
      EXPECT_GE(homeUses(a, 152).stores, 1u) << "the write still goes home";
      EXPECT_EQ(use->operands[1], guestDReg(1)) << "the read names the register";
    });
  }
  // A writes D1 and branches to B and C, which join in D, where D1 is read.
  // A call in C that may change the homes leaves D to read the home.
  for (bool callOnOneWay : {false, true}) {
    SCOPED_TRACE(callOnOneWay ? "a call on one way in" : "nothing on either way");
    inUnit([&](TranslatorThreadState* s) {
      s->unitFlags |= kUnitVectorRegs;
      IrBlock* a = loweredBlock(kBase);
      IrBlock* b = loweredBlock(kBase + 0x10);
      IrBlock* c = loweredBlock(kBase + 0x20);
      IrBlock* d = loweredBlock(kBase + 0x30);
      a->entryFlags |= kBlockEntry;
      irDRR(a, X86_ADDSD, kSize64, guestDReg(1), guestDReg(1), guestDReg(2));
      irOp(b, X86_NOP);
      if (callOnOneWay) irI(c, X86_CALL_NEAR, 0x1000);
      else irOp(c, X86_NOP);
      irDRR(d, X86_MULSD, kSize64, guestDReg(3), guestDReg(3), guestDReg(1));
      handEdge(a, b, 0, 64);
      handEdge(a, c, kEdgeJump, 64);
      handEdge(b, d, 0, 128);
      handEdge(c, d, kEdgeJump, 128);
      reconcileBlockRegisterMaps(s);
      EXPECT_EQ(homeUses(d, 152).loads, callOnOneWay ? 1u : 0u);
    });
  }
}

TEST_F(AnalysisTest, LoopKeepsVectorAccumulatorInARegister) {
  // kServedRead: Q2 written, five temporaries busy, Q2 read again. Served
  // from the register, Q2 would be live beside Q1 and the temporaries, and
  // the accumulator would not fit; the read takes its home load back. With
  // seven temporaries nothing fits either way, and the read stays served.
  enum Extra { kNone, kHalf, kCall, kFault, kReadAfter, kLaneRead, kPressure, kServedRead, kServedBusy };
  const struct {
    Extra extra;
    bool kept;
  } rows[] = {{kNone, true},       {kHalf, true},      {kCall, true},      {kFault, true},
              {kReadAfter, true},  {kLaneRead, false}, {kPressure, false}, {kServedRead, true},
              {kServedBusy, false}};
  for (const auto& r : rows) {
    inUnit([&](TranslatorThreadState* s) {
      s->largeUnit = 1;
      s->unitFlags |= kUnitVectorRegs;
      IrBlock* p = loweredBlock(kBase);
      IrBlock* h = loweredBlock(kBase + 0x10);
      IrBlock* e = loweredBlock(kBase + 0x20);
      p->entryFlags |= kBlockEntry;
      h->stateFlags |= kBlockLoopHeader;
      h->loopMembers = 1;
      p->dominators[0] = 1u << p->id;
      h->dominators[0] = (1u << p->id) | (1u << h->id);
      e->dominators[0] = h->dominators[0] | (1u << e->id);
      irOp(p, X86_NOP);
      irD(h, X86_NOP, kSize128, guestQReg(1));
      IrNode* call = r.extra == kCall ? irI(h, X86_CALL_NEAR, 0x1000) : nullptr;
      if (r.extra == kLaneRead) irR(h, X86_NOP, kSize32, guestSReg(0));
      const bool served = r.extra == kServedRead || r.extra == kServedBusy;
      const u32 busy = r.extra == kPressure || r.extra == kServedBusy ? 7 : r.extra == kServedRead ? 5 : 0;
      if (served) irD(h, X86_NOP, kSize128, guestQReg(2));
      for (u32 i = 0; i < busy; i++) irD(h, X86_NOP, kSize128, RegIdXmmTemp0 + kRegIdStep * i);
      if (served)
        for (u32 i = 0; i < busy; i++) irR(h, X86_NOP, kSize128, RegIdXmmTemp0 + kRegIdStep * i);
      IrNode* q2Read = served ? irR(h, X86_NOP, kSize128, guestQReg(2)) : nullptr;
      if (r.extra == kHalf)
        irDRR(h, X86_PADDQ, kSize64, guestDReg(1), guestDReg(1), guestDReg(2));
      else
        irDRR(h, X86_PADDD, kSize128, guestQReg(0), guestQReg(0), guestQReg(1));
      if (!served)
        for (u32 i = 0; i < busy; i++) irR(h, X86_NOP, kSize128, RegIdXmmTemp0 + kRegIdStep * i);
      IrNode* fault =
          r.extra == kFault ? irDM(h, X86_MOV, kSize32, guestCoreReg(2), guestCoreReg(3), 0, 0, 0, RegIdSegDs) : nullptr;
      IrNode* readAfter = r.extra == kReadAfter ? irR(e, X86_NOP, kSize128, guestQReg(0)) : nullptr;
      handEdge(p, h, kEdgeJump, 128);
      handEdge(h, h, kEdgeJump | kEdgeBack, 96);
      handEdge(h, e, 0, 32);
      reconcileBlockRegisterMaps(s);
      SCOPED_TRACE(r.extra);
      const u32 home = r.extra == kHalf ? 152 : 144, width = r.extra == kHalf ? 8 : 16;
      HomeUse inLoop = homeUses(h, home), q1InLoop = homeUses(h, 160);
      HomeUse before = homeUses(p, home), after = homeUses(e, home);
      if (!r.kept) {
        EXPECT_EQ(inLoop.stores, 1u);
        EXPECT_GE(inLoop.loads, 1u);
        EXPECT_EQ(before.loads + after.stores, 0u);
        if (q2Read) {
          // The loads put back are taken out again: Q2 is read from the
          // register written at the top of the loop.
          std::vector<IrNode*> nodes = nodesOf(h);
          auto at = std::find(nodes.begin(), nodes.end(), q2Read);
          ASSERT_TRUE(at != nodes.begin() && at != nodes.end());
          EXPECT_NE(irDestination(*(at - 1), 0), q2Read->operands[0]);
        }
        return;
      }
      ASSERT_EQ(before.loads, 1u);
      ASSERT_EQ(after.stores, 1u);
      u32 v = before.reg;
      EXPECT_TRUE(isVirtualRegId(v) && regIdKind(v) == kRegKindVector);
      EXPECT_EQ(after.reg, v) << "the exit stores the register the preheader loaded";
      EXPECT_EQ(before.width, width);
      EXPECT_EQ(after.width, width);
      EXPECT_EQ(nodesOf(e).front()->memDescriptor != 0, true) << "the store comes first in the exit";
      std::vector<IrNode*> nodes = nodesOf(h);
      bool read = false, written = false;
      for (IrNode* n : nodes) {
        if (n->operands[0] == v || n->operands[1] == v) read = true;
        if (irDestination(n, 0) == v) {
          written = true;
          if (r.extra == kHalf) EXPECT_EQ(n->x86Class, X86_MOVQ) << "a kept half is written with one move";
        }
      }
      EXPECT_TRUE(read && written) << "the loop reads and writes the register";
      if (r.extra != kHalf)
        for (IrNode* n : nodes)
          if (n->x86Class == X86_PADDD)
            EXPECT_EQ(irDestination(n, 0), v) << "the addition accumulates straight into the kept register";
      if (call) {
        // The store right before the call, the load among the reloads right
        // after it (Q1's is the other one).
        auto at = std::find(nodes.begin(), nodes.end(), call);
        ASSERT_TRUE(at != nodes.begin() && nodes.end() - at >= 3);
        EXPECT_EQ(homeUses(h, home).stores, 1u);
        EXPECT_EQ(homeUses(h, home).loads, 1u);
        EXPECT_EQ(irDestination(*(at - 1), 0), RegIdMemory);
        EXPECT_EQ((*(at - 1))->operands[0], v);
        EXPECT_TRUE(irDestination(*(at + 1), 0) == v || irDestination(*(at + 2), 0) == v);
      } else if (readAfter) {
        // Q0 read past the loop (from the register that held its home in
        // the loop) sees the sum: the register read is the kept one, or a
        // copy of it made after the addition.
        u32 x = readAfter->operands[0];
        if (x != v) {
          IrNode* lastWrite = nullptr;
          bool afterSum = false;
          for (IrNode* n : nodes) {
            if (n->x86Class == X86_PADDD) afterSum = true;
            if (irDestination(n, 0) == x) lastWrite = afterSum ? n : nullptr;
          }
          ASSERT_TRUE(lastWrite != nullptr) << "the register read past the loop is written after the addition";
          EXPECT_EQ(lastWrite->x86Class, X86_MOVDQA);
          EXPECT_EQ(lastWrite->operands[0], v);
        }
      } else if (fault) {
        // A load that may fault takes no store of the changed register in
        // front of it: the fault's frame takes the register from the map.
        ASSERT_TRUE(std::find(nodes.begin(), nodes.end(), fault) != nodes.end());
        EXPECT_EQ(inLoop.loads + inLoop.stores, 0u) << "no home traffic around the load that may fault";
      } else {
        EXPECT_EQ(inLoop.loads + inLoop.stores, 0u) << "the accumulator stays in its register through the loop";
      }
      if (q2Read) {
        // Q2's write still goes home, and its read is loaded from there
        // right in front of it.
        HomeUse q2 = homeUses(h, 176);
        EXPECT_EQ(q2.stores, 1u);
        ASSERT_EQ(q2.loads, 1u);
        auto at = std::find(nodes.begin(), nodes.end(), q2Read);
        ASSERT_TRUE(at != nodes.begin() && at != nodes.end());
        EXPECT_EQ((*(at - 1))->memDescriptor != 0 && irDestination(*(at - 1), 0) == q2Read->operands[0], true);
      }
      if (r.extra != kHalf) {
        EXPECT_EQ(q1InLoop.stores, 1u) << "Q1's write still goes home";
        EXPECT_EQ(q1InLoop.loads, call ? 1u : 0u) << "Q1 is read from its register (loaded again after a call)";
        EXPECT_EQ(homeUses(e, 160).stores, 0u);
      }
    });
  }
}

// A large unit's rarely taken exit X (the call of a guest routine that an
// inline library-call replacement leaves special operands to): block P
// writes r0, r1 and r4 and tests them, X (weight 1) leaves the unit, the
// continuation C reads r0 and r1 and writes them again; r4 goes on to C's
// own exit. The values of r0 and r1 reach the homes only through X, so they
// stay in virtual registers in P and X begins with their stores; r4's
// value is tied to its home by C's exit and keeps its store in P (none in
// X), as does an incoming register (r2) and one that X writes itself (r14).
// An exit taken as often as the rest (weight 100) keeps the stores in P.
TEST_F(AnalysisTest, RareExitStoresHomesOnItsOwnPath) {
  for (u32 weight : {1u, 100u}) {
    inUnit([&](TranslatorThreadState* s) {
      s->largeUnit = 1;
      IrBlock* p = loweredBlock(kBase);
      IrBlock* c = loweredBlock(kBase + 0x10);
      IrBlock* x = loweredBlock(kBase + 0x20);
      p->entryFlags |= kBlockEntry;
      p->weight = c->weight = 100;
      x->weight = weight;
      p->dominators[0] = 1u << p->id;
      c->dominators[0] = p->dominators[0] | (1u << c->id);
      x->dominators[0] = p->dominators[0] | (1u << x->id);
      IrNode* w0 = irD(p, X86_NOP, kSize32, guestCoreReg(0));
      IrNode* w1 = irD(p, X86_NOP, kSize32, guestCoreReg(1));
      irD(p, X86_NOP, kSize32, guestCoreReg(4));
      irRR(p, X86_CMP, kSize32, guestCoreReg(0), guestCoreReg(1))->flags |= kNodeFlagsUsed;
      irDRR(c, X86_ADD, kSize32, guestCoreReg(0), guestCoreReg(0), guestCoreReg(1));
      irDRR(c, X86_SUB, kSize32, guestCoreReg(1), guestCoreReg(1), guestCoreReg(0));
      irI(c, X86_JMP, 0x1000)->flags |= kNodeFixedBranch;
      irDI(x, X86_MOV, kSize32, guestCoreReg(14), 0x8004);
      irR(x, X86_NOP, kSize32, guestCoreReg(2));
      irI(x, X86_JMP, 0x2000)->flags |= kNodeFixedBranch;
      handEdge(p, c, 0, 128);
      handEdge(p, x, kEdgeJump, 0);
      reconcileBlockRegisterMaps(s);
      SCOPED_TRACE(weight);
      const u32 r0 = 48, r1 = 52, r2 = 56, r4 = 64, r14 = 104;
      EXPECT_EQ(homeUses(p, r4).stores, 1u) << "r4 is tied to its home by C's exit";
      EXPECT_EQ(homeUses(x, r4).stores, 0u);
      EXPECT_EQ(homeUses(x, r2).stores, 0u) << "an incoming value is in its home already";
      EXPECT_EQ(homeUses(x, r14).stores, 1u) << "X's own write of r14 goes home once";
      if (weight != 1) {
        EXPECT_EQ(homeUses(p, r0).stores + homeUses(p, r1).stores, 2u);
        EXPECT_EQ(homeUses(x, r0).stores + homeUses(x, r1).stores, 0u);
        return;
      }
      EXPECT_EQ(homeUses(p, r0).stores + homeUses(p, r1).stores, 0u) << "no home store on the hot path";
      std::vector<IrNode*> n = nodesOf(x);
      ASSERT_GE(n.size(), 2u);
      u32 v0 = irDestination(w0, 0), v1 = irDestination(w1, 0);
      EXPECT_TRUE(isVirtualRegId(v0) && isVirtualRegId(v1));
      // X begins with the stores, of the registers that P wrote.
      EXPECT_EQ(irDestination(n[0], 0), RegIdMemory);
      EXPECT_EQ(irDestination(n[1], 0), RegIdMemory);
      EXPECT_EQ(homeUses(x, r0).stores, 1u);
      EXPECT_EQ(homeUses(x, r0).reg, v0);
      EXPECT_EQ(homeUses(x, r1).stores, 1u);
      EXPECT_EQ(homeUses(x, r1).reg, v1);
      // C reads the same registers.
      bool readsV0 = false;
      for (IrNode* m : nodesOf(c))
        if (m->operands[0] == v0 || m->operands[1] == v0) readsV0 = true;
      EXPECT_TRUE(readsV0);
    });
  }
}

}  // namespace
