// Branch bias and control-flow simplification: the bias table and bytes,
// the shapes of simplification on hand-built blocks, and an oracle: for
// random blocks of conditional ARM instructions and every sequence of flag
// values (a new value after each flag write), walking the simplified
// blocks runs the original block's instructions in order and leaves it
// where the original block would have gone.
#include <random>

#include "tests/unit/front_support.h"

namespace {

// Most tests here lay a few ARM words out as blocks with handBlock, join them with handEdge, run
// simplifyRegionCfg and then check the block list, the edges and the decoded instructions. An edge
// with kEdgeJump is the taken side or a sole continuation; one without it is the conditional
// fall-through. The random test copies its block's instructions before simplification, then drives
// walkOriginal over the copy and walkSimplified over the resulting blocks with the same flag
// values. Both walks must draw a new value at the same instructions, or their later conditions
// drift apart.
enum : u32 {
  kBase = 0x30000000,
  kCmpR0 = 0xE3500000,
  kAddNe = 0x10800001,   // addne r0, r0, r1
  kSubEq = 0x00400001,   // subeq r0, r0, r1
  kAddNeImm = 0x12800001,  // addne r0, r0, #1
  kSubEqImm = 0x02400001,  // subeq r0, r0, #1
  kAdcNeImm = 0x12A00001,  // adcne r0, r0, #1
  kRsbNeImm = 0x12600001,  // rsbne r0, r0, #1
  kAddNeSp = 0x128D0004,   // addne r0, sp, #4
  kStr = 0xE5810000,     // str r0, [r1]
  kBxLr = 0xE12FFF1E,
  kBxNeLr = 0x112FFF1E,
  kQadd = 0xE1020051,    // qadd r0, r1, r2
  kAddR3 = 0xE2833001,   // add r3, r3, #1
  kMovNeR1R2 = 0x11A01002,
  kMovEqR3Imm = 0x03A03005,
  kMovNePc = 0x11A0F002,
  kMovsNe = 0x11B01002,
  kAddsNe = 0x12900001,  // addsne r0, r0, #1
  // An opcode id to compare with insnOpcodeId, unlike the instruction words above it.
  kOpcodeGuard = 668,
};

// The offset counts words from the branch's address plus 8. A branch from kBase to kBase + 0x40
// gives 0x38 >> 2 = 0xE, so the word is 0xEA00000E. Backward branches wrap in u32, and the 24-bit
// mask drops the zeros that the unsigned shift brings in: a distance of -0x20 gives 0xFFFFF6.
u32 armB(u32 from, u32 to, u32 cond = 14) { return (cond << 28) | 0x0A000000 | (((to - from - 8) >> 2) & 0xFFFFFF); }

TEST(BranchBias, TableAndBias) {
  const struct {
    u32 history, entry;
  } exceptions[] = {{0, 124},   {1, 104},   {16, 108},  {36, 86},   {73, 86},   {109, 43},  {127, 25},
                    {128, 106}, {146, 86},  {182, 43},  {191, 21},  {219, 43},  {223, 17},  {239, 20},
                    {247, 19},  {251, 18},  {253, 24},  {254, 22},  {255, 3}};
  for (u32 h = 0; h < 256; h++) {
    // Each set history bit takes 16 off 128, so 0x0F gives 64. The formula alone would give 128
    // for history 0 and 0 for history 255; the exceptions replace these ends with 124 and 3, which
    // keeps both sides of a branch above zero.
    u32 expected = 128 - 16 * (u32)__builtin_popcount(h);
    for (const auto& e : exceptions)
      if (e.history == h) expected = e.entry;
    EXPECT_EQ(BranchBiasTable[h], expected) << h;
  }
  resetProfiles();
  const struct {
    u32 history;
    bool forward;
    u32 taken, fall, bias;
  } rows[] = {
      {255, true, 125, 3, 0xFF}, {0, true, 4, 124, 0x00}, {0x0F, true, 64, 64, 0x0F}, {0x0F, false, 64, 64, 0xF0},
  };
  // For a forward branch the table entry is the fall-through share and the taken share is 128
  // minus it: history 255 has entry 3, hence 125 and 3. The two 0x0F rows split 64 to 64 either
  // way, so only the stored bias tells the directions apart: 0x0F forward, its complement 0xF0
  // backward.
  for (const auto& r : rows) {
    int step = runUnitStep([&] {
      beginHandUnit();
      u32 pc = kBase + 0x40;
      setHistory(pc, r.history);
      IrBlock* b = handBlock(pc, {armB(pc, r.forward ? pc + 0x20 : pc - 0x20, 1)});
      GuestInsn* insn = insnsOf(b)[0];
      EXPECT_EQ(branchBias(pc, insn, b, 0), r.taken);
      EXPECT_EQ(branchBias(pc, insn, b, 1), r.fall);
      EXPECT_EQ(b->bias, r.bias);
    });
    EXPECT_EQ(step, kStepReturned);
  }
  // An address the interpreter never recorded has history 0, whatever its
  // table slot holds for another address.
  setHistory(kBase + 0x40 + 0x20000, 0xFF);
  EXPECT_EQ(conditionHistoryAt(kBase + 0x40), 0u);
}

class SimplifyTest : public ::testing::Test {
 protected:
  // Leftover branch history would change the probabilities that simplification computes, such as
  // the 224 expected for a run start that has no record.
  void SetUp() override { resetProfiles(); }
};

// Both edges reach the same block, so the condition decides nothing. They merge into one jump edge
// whose probability is the sum, 60 + 68 = 128, and the branch instruction goes, leaving only the
// compare.
TEST_F(SimplifyTest, BranchToTheFallThroughIsDropped) {
  int step = runUnitStep([] {
    beginHandUnit();
    IrBlock* a = handBlock(kBase, {kCmpR0, armB(kBase + 4, kBase + 8, 1)});
    IrBlock* x = handBlock(kBase + 8, {kBxLr});
    handEdge(a, x, 0, 60);
    handEdge(a, x, kEdgeJump, 68);
    simplifyRegionCfg();
    std::vector<IrEdge*> out = outEdges(a);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->flags, kEdgeJump);
    EXPECT_EQ(out[0]->probability, 128);
    EXPECT_EQ(insnsOf(a).size(), 1u);
    EXPECT_EQ(countInEdges(x), 1u);
  });
  EXPECT_EQ(step, kStepReturned);
}

// The QADD sits at kBase + 4, so the cut falls at kBase + 8. The first block keeps two
// instructions and the tail takes the two ADDs and the branch. The tail inherits the weight
// because control always passes from one to the other.
TEST_F(SimplifyTest, SaturationEndsTheBlock) {
  int step = runUnitStep([] {
    beginHandUnit();
    IrBlock* a = handBlock(kBase, {kAddR3, kQadd, kAddR3, kAddR3, armB(kBase + 16, kBase + 0x40)});
    IrBlock* t = handBlock(kBase + 0x40, {kBxLr});
    handEdge(a, t, kEdgeJump, 128);
    simplifyRegionCfg();
    std::vector<IrBlock*> blocks = listedBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0], a);
    IrBlock* tail = blocks[1];
    EXPECT_EQ(insnsOf(a).size(), 2u) << "the block ends after the QADD";
    EXPECT_EQ(tail->guestStart, kBase + 8);
    EXPECT_EQ(tail->weight, a->weight);
    EXPECT_EQ(insnsOf(tail).size(), 3u);
    ASSERT_EQ(outEdges(a).size(), 1u);
    EXPECT_EQ(outEdges(a)[0]->target, tail->id);
    EXPECT_EQ(outEdges(a)[0]->flags, kEdgeJump);
    ASSERT_EQ(outEdges(tail).size(), 1u);
    EXPECT_EQ(outEdges(tail)[0]->target, t->id) << "the tail has the old out-edges";
  });
  EXPECT_EQ(step, kStepReturned);
}

// The call at kBase + 8 returns to kBase + 12, an address that has no block while the call's block
// jumps straight back to the loop head. The new empty block supplies it, and the back-edge flag
// must move along, since the edge that now closes the loop leaves the new block.
TEST_F(SimplifyTest, DivideCallClosingALoopGetsABlockAtItsReturn) {
  int step = runUnitStep([] {
    beginHandUnit();
    IrBlock* h = handBlock(kBase, {kAddR3});
    IrBlock* a = handBlock(kBase + 4, {kAddR3, 0xEB000010 /* bl */});
    GuestInsn* call = insnsOf(a)[1];
    setInsnOpcode(call, 670);
    call->opcode |= 4 << kOpcodeLengthShift;
    call->kind0 = 15;  // __aeabi_idivmod
    // Only the successor code is replaced and the field's other bits stay. As a fall-through the
    // call no longer ends in a branch target, so control goes on along the block's out-edge.
    call->successor = (u16)((call->successor & ~kSuccCodeMask) | kSuccFallThrough);
    handEdge(h, a, kEdgeJump, 128);
    handEdge(a, h, kEdgeJump | kEdgeBack, 128);
    simplifyRegionCfg();
    std::vector<IrBlock*> blocks = listedBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    IrBlock* after = blocks[2];
    EXPECT_EQ(after->guestStart, kBase + 12);
    EXPECT_TRUE(blockNodesEmpty(after));
    ASSERT_EQ(outEdges(a).size(), 1u);
    EXPECT_EQ(outEdges(a)[0]->target, after->id);
    EXPECT_EQ(outEdges(a)[0]->flags, kEdgeJump) << "the back-edge mark moves";
    ASSERT_EQ(outEdges(after).size(), 1u);
    EXPECT_EQ(outEdges(after)[0]->target, h->id);
    EXPECT_EQ(outEdges(after)[0]->flags, kEdgeJump | kEdgeBack);
    EXPECT_EQ(outEdges(after)[0]->probability, 128);
  });
  EXPECT_EQ(step, kStepReturned);
}

// Which conditional instructions are split out and which stay.
TEST_F(SimplifyTest, SimpleConditionalMovesStay) {
  // The rows that stay are plain moves and ADD or SUB of an immediate on r0. Writing the flags or
  // pc, using the carry, a register operand in ADD, a reversed subtraction or sp as the source
  // each leads to a split.
  const struct {
    const char* what;
    u32 word;
    bool split;
  } rows[] = {
      {"MOVNE r1, r2", kMovNeR1R2, false}, {"MOVEQ r3, #5", kMovEqR3Imm, false}, {"MOVNE pc, r2", kMovNePc, true},
      {"MOVSNE r1, r2", kMovsNe, true},    {"ADDNE r0, r0, r1", kAddNe, true},
      {"ADDNE r0, r0, #1", kAddNeImm, false}, {"SUBEQ r0, r0, #1", kSubEqImm, false},
      {"ADCNE r0, r0, #1", kAdcNeImm, true},  {"RSBNE r0, r0, #1", kRsbNeImm, true},
      {"ADDNE r0, sp, #4", kAddNeSp, true},   {"ADDSNE r0, r0, #1", kAddsNe, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    int step = runUnitStep([&] {
      beginHandUnit();
      IrBlock* a = handBlock(kBase, {kCmpR0, r.word, kAddR3, armB(kBase + 12, kBase + 0x40)});
      IrBlock* t = handBlock(kBase + 0x40, {kBxLr});
      handEdge(a, t, kEdgeJump, 128);
      if (r.word == kMovNePc) {
        // A pc write ends the block: the unconditional rest is another block.
        IrEdge* e = irEdge(a->firstOutEdge);
        // The old edge has to leave both the target's in-list and the block's out-list before the
        // new one is added, or the block would keep two edges to the same target.
        removeFromInList(e);
        removeFromOutList(e);
        // Index 2 is the ADD after the conditional move, so the compare and the MOVNE remain. The
        // edge added next lacks the jump flag because it is followed only when the pc write fails
        // its condition.
        truncateBlockAt(insnsOf(a)[2]);
        handEdge(a, t, 0, 64);
      }
      simplifyRegionCfg();
      bool guarded = false;
      for (GuestInsn* g : insnsOf(a)) guarded |= insnOpcodeId(g) == kOpcodeGuard;
      // A split shows twice: the first block ends up holding a guard, and the conditional run gets
      // a block of its own beyond the original two.
      EXPECT_EQ(guarded, r.split);
      EXPECT_EQ(listedBlocks().size() > 2, r.split);
    });
    EXPECT_EQ(step, kStepReturned);
  }
}

// A conditional branch at the end already has one edge per outcome, so a guard would add nothing.
// The block count stays at three and bit 0 of splitMark records the case.
TEST_F(SimplifyTest, LoneFinalBranchIsMarkedNotSplit) {
  int step = runUnitStep([] {
    beginHandUnit();
    IrBlock* a = handBlock(kBase, {kCmpR0, armB(kBase + 4, kBase + 0x40, 1)});
    IrBlock* t = handBlock(kBase + 0x40, {kBxLr});
    IrBlock* f = handBlock(kBase + 8, {kBxLr});
    handEdge(a, f, 0, 64);
    handEdge(a, t, kEdgeJump, 64);
    simplifyRegionCfg();
    EXPECT_EQ(listedBlocks().size(), 3u);
    EXPECT_EQ(a->splitMark & 1, 1);
    EXPECT_EQ(a->lastInsnAddress, kBase + 4);
    EXPECT_EQ(t->lastInsnAddress, kBase + 0x40) << "unsplit blocks get their last instruction's address";
  });
  EXPECT_EQ(step, kStepReturned);
}

// NE and EQ are inverse and the ADD between them leaves the flags alone, so one guard decides both
// runs: exactly one of them executes, then both meet at the store.
TEST_F(SimplifyTest, InverseRunsBecomeIfThenElse) {
  int step = runUnitStep([] {
    beginHandUnit();
    IrBlock* a = handBlock(kBase, {kCmpR0, kAddNe, kSubEq, kStr, kBxLr});
    simplifyRegionCfg();
    std::vector<IrBlock*> blocks = listedBlocks();
    // B (compare and guard), the ADD run, the SUB run, the STR tail; the
    // second segment's head is gone.
    ASSERT_EQ(blocks.size(), 4u);
    IrBlock* addRun = blocks[1];
    IrBlock* subRun = blocks[2];
    IrBlock* tail = blocks[3];
    EXPECT_EQ(insnOpcodeId(insnsOf(a).back()), (u32)kOpcodeGuard);
    EXPECT_EQ(insnsOf(a).back()->condition, 1);
    // The guard now makes the decision, so instructions inside a run carry condition 14, always.
    EXPECT_EQ(insnsOf(addRun)[0]->condition, 14);
    EXPECT_EQ(insnsOf(subRun)[0]->condition, 14);
    EXPECT_EQ(insnsOf(tail)[0]->word, kStr);
    IrEdge* jump = nullptr;
    IrEdge* fall = nullptr;
    // The conditional expression yields one of the two pointers as an lvalue, so each edge is
    // filed by its jump flag. If two edges were of the same kind, the later one would replace the
    // earlier.
    for (IrEdge* e : outEdges(a)) ((e->flags & kEdgeJump) ? jump : fall) = e;
    ASSERT_TRUE(jump && fall);
    EXPECT_EQ(jump->target, subRun->id) << "a failing NE guard runs the SUB";
    EXPECT_EQ(fall->target, addRun->id);
    // This value exceeds 128, so the probabilities leaving a guard need not add up to 128.
    EXPECT_EQ(fall->probability, 224) << "an unrecorded run start: 124 + 100";
    ASSERT_EQ(outEdges(addRun).size(), 1u);
    EXPECT_EQ(outEdges(addRun)[0]->target, tail->id);
    ASSERT_EQ(outEdges(subRun).size(), 1u);
    EXPECT_EQ(outEdges(subRun)[0]->target, tail->id);
  });
  EXPECT_EQ(step, kStepReturned);
}

TEST_F(SimplifyTest, ConditionalReturnBecomesGuardAndRun) {
  int step = runUnitStep([] {
    beginHandUnit();
    IrBlock* a = handBlock(kBase, {kCmpR0, kBxNeLr});
    IrBlock* f = handBlock(kBase + 8, {kBxLr});
    // This is the only edge made by hand, since a return that passes has no target block. After
    // the split it is the guard's jump that reaches this block.
    handEdge(a, f, 0, 124);
    simplifyRegionCfg();
    std::vector<IrBlock*> blocks = listedBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    IrBlock* run = blocks[1];
    IrEdge* jump = nullptr;
    for (IrEdge* e : outEdges(a))
      if (e->flags & kEdgeJump) jump = e;
    ASSERT_NE(jump, nullptr);
    EXPECT_EQ(jump->target, f->id);
    EXPECT_EQ(insnsOf(run)[0]->word, kBxNeLr);
    // Only the decoded condition changes; the stored word is still the BXNE, so code that needs
    // the effective condition must read the field and not the word.
    EXPECT_EQ(insnsOf(run)[0]->condition, 14);
    EXPECT_TRUE(outEdges(run).empty());
  });
  EXPECT_EQ(step, kStepReturned);
}

TEST_F(SimplifyTest, GuardsOfOneConditionAreThreaded) {
  int step = runUnitStep([] {
    beginHandUnit();
    // ADDSNE writes the flags: the next NE instruction starts a segment of
    // its own, whose head is only a guard; the first guard's jump skips it.
    IrBlock* a = handBlock(kBase, {kCmpR0, kAddsNe, kAddNe, kStr, kBxLr});
    simplifyRegionCfg();
    std::vector<IrBlock*> blocks = listedBlocks();
    ASSERT_GE(blocks.size(), 5u);
    IrBlock* secondHead = nullptr;
    for (IrBlock* b : blocks)
      if (b != a && !insnsOf(b).empty() && insnOpcodeId(insnsOf(b)[0]) == kOpcodeGuard) secondHead = b;
    ASSERT_NE(secondHead, nullptr);
    EXPECT_EQ(insnsOf(secondHead).size(), 1u);
    IrEdge* jump = nullptr;
    for (IrEdge* e : outEdges(a))
      if (e->flags & kEdgeJump) jump = e;
    ASSERT_NE(jump, nullptr);
    EXPECT_NE(jump->target, secondHead->id);
    EXPECT_EQ(insnsOf(irBlockById(jump->target))[0]->word, kStr);
  });
  EXPECT_EQ(step, kStepReturned);
}

// ---------------------------------------------------------------------------
// The oracle.

// One run: the instructions executed (by address) and where control left.
struct Walk {
  std::vector<u32> executed;
  // The value 0xFFFF means that control left through a return and reached no block.
  u32 exit = 0;  // the id of the block outside the split that is reached
};

struct FlagSequence {
  const std::vector<u32>* values;
  u32 next = 1;
  u32 flags() const { return (*values)[0]; }
};

bool branchTaken(const GuestInsn* g, u32 nzcv) { return conditionHolds(g->condition & 0xF, nzcv); }

// Steps through the untouched instructions in order. A final branch or return is listed as
// executed only when its condition passes, which is what the other walk must reproduce.
Walk walkOriginal(const std::vector<GuestInsn>& insns, const std::vector<u32>& addresses, u32 fallId, u32 jumpId,
                  const std::vector<u32>& values) {
  Walk w;
  // Value 0 is the state on entry and k indexes the next one. The random blocks hold at most eight
  // instructions before their end, so twelve values are enough here without the modulo wrapping.
  u32 nzcv = values[0], k = 1;
  for (u32 i = 0; i < insns.size(); i++) {
    const GuestInsn& g = insns[i];
    bool last = i + 1 == insns.size();
    bool passes = conditionHolds(g.condition & 0xF, nzcv);
    if (last && (insnSuccessorCode(&g) & kSuccTarget)) {
      w.exit = passes ? jumpId : fallId;
      if (passes) w.executed.push_back(addresses[i]);
      return w;
    }
    if (last && (insnSuccessorCode(&g) & kSuccKindMask) == kSuccReturn) {
      // A return that passes leaves by itself.
      if (passes) w.executed.push_back(addresses[i]);
      w.exit = passes ? 0xFFFF : fallId;
      return w;
    }
    // An instruction that fails its condition writes no flags, so it must not use up a value
    // either.
    if (!passes) continue;
    w.executed.push_back(addresses[i]);
    if (g.flagsWritten & 0xF) nzcv = values[k++ % values.size()];
  }
  w.exit = fallId;
  return w;
}

// Follows edges from block to block until it reaches an id in outside, which is tested before the
// block's own instructions run, so the target blocks add nothing to the list.
Walk walkSimplified(IrBlock* start, const std::vector<u32>& outside, const std::vector<u32>& values) {
  Walk w;
  u32 nzcv = values[0], k = 1;
  IrBlock* b = start;
  // The bound turns a cycle made by a wrong edge into a test failure instead of a hang.
  for (u32 steps = 0; steps < 200; steps++) {
    for (u32 id : outside)
      if (b->id == id) {
        w.exit = id;
        return w;
      }
    IrEdge* jump = nullptr;
    IrEdge* fall = nullptr;
    for (IrEdge* e : outEdges(b)) ((e->flags & kEdgeJump) ? jump : fall) = e;
    IrEdge* taken = nullptr;
    std::vector<GuestInsn*> list = insnsOf(b);
    bool decided = false;
    for (u32 i = 0; i < list.size(); i++) {
      GuestInsn* g = list[i];
      bool passes = conditionHolds(g->condition & 0xF, nzcv);
      if (insnOpcodeId(g) == kOpcodeGuard) {
        // A guard has no counterpart in the original block, so it is not recorded. Passing it
        // continues into the run by the fall-through edge, or by the jump edge if that is the only
        // one; failing it takes the jump.
        taken = passes ? (fall ? fall : jump) : jump;
        decided = true;
        break;
      }
      bool last = i + 1 == list.size();
      // Having both a target and a fall-through marks a conditional branch that was left in place,
      // so its condition picks the edge here.
      if (last && (insnSuccessorCode(g) & kSuccTarget) && (insnSuccessorCode(g) & kSuccFallThrough)) {
        if (passes) w.executed.push_back(guestInsnAddress(g));
        taken = passes ? jump : fall;
        decided = true;
        break;
      }
      // Conditional moves and immediate ADDs that were not split out still carry their condition
      // and can fail in the middle of a block.
      if (!passes) continue;
      w.executed.push_back(guestInsnAddress(g));
      if (g->flagsWritten & 0xF) nzcv = values[k++ % values.size()];
    }
    // No guard or conditional branch chose an edge, so the block has a single continuation. With
    // no edge at all the block ended in a return, reported as 0xFFFF just as in walkOriginal.
    if (!decided) taken = jump ? jump : fall;
    if (!taken) {
      w.exit = 0xFFFF;
      return w;
    }
    b = irBlockById(taken->target);
  }
  ADD_FAILURE() << "the walk does not end";
  return w;
}

TEST(SimplifyOracle, SimplifiedBlocksRunTheOriginalInstructions) {
  resetProfiles();
  // The fixed seed makes a failing round and trial repeat on the next run.
  std::mt19937 rng(20240611);
  const u32 templates[] = {
      0x02800001,  // add r0, r0, #1
      0x02900001,  // adds r0, r0, #1
      0x02411002,  // sub r1, r1, #2
      0x03500003,  // cmp r0, #3
      0x01a02003,  // mov r2, r3
      0x03a04007,  // mov r4, #7
      0x01b05006,  // movs r5, r6
      0x00877008,  // add r7, r7, r8
  };
  for (u32 round = 0; round < 300; round++) {
    u32 n = 2 + rng() % 7;
    std::vector<u32> words;
    for (u32 i = 0; i < n; i++) {
      // At least a third of the instructions are unconditional; the others draw conditions 0 to
      // 13, so runs of equal, inverse and unrelated conditions turn up next to each other.
      u32 cond = rng() % 3 == 0 ? 14 : rng() % 14;
      words.push_back((templates[rng() % 8] & 0x0FFFFFFF) | (cond << 28));
    }
    u32 endKind = rng() % 3;  // 0 conditional branch, 1 fall-through, 2 conditional return
    u32 address = kBase + 0x100;
    if (endKind == 0) words.push_back(armB(address + 4 * n, kBase + 0x800, rng() % 14));
    if (endKind == 2) words.push_back(0x012FFF1E | ((rng() % 14) << 28));
    int step = runUnitStep([&] {
      beginHandUnit();
      IrBlock* b = handBlock(address, words);
      IrBlock* fallTarget = handBlock(address + 4 * (u32)words.size(), {kBxLr});
      IrBlock* jumpTarget = endKind == 0 ? handBlock(kBase + 0x800, {kBxLr}) : nullptr;
      // As region selection makes them: a conditional branch's fall-through
      // and the fall-through of a conditional return lack the jump flag, a
      // block's single continuation has it.
      handEdge(b, fallTarget, endKind == 1 ? kEdgeJump : 0, endKind == 1 ? 128 : 64);
      if (jumpTarget) handEdge(b, jumpTarget, kEdgeJump, 64);
      std::vector<GuestInsn> original;
      std::vector<u32> addresses;
      // Copies are needed because simplification rewrites conditions and moves instructions into
      // other blocks, so the pointers would no longer describe the original block.
      for (GuestInsn* g : insnsOf(b)) {
        original.push_back(*g);
        addresses.push_back(guestInsnAddress(g));
      }
      // Without a jump target the 0xFFFF is never used as a jump exit, because walkOriginal reads
      // jumpId only for a final instruction that has a target.
      u32 fallId = fallTarget->id, jumpId = jumpTarget ? jumpTarget->id : 0xFFFF;
      simplifyRegionCfg();
      EXPECT_EQ(verifyTranslationUnit(kPassSimplify, nullptr), 0u);
      std::vector<u32> outside = {fallId};
      if (jumpTarget) outside.push_back(jumpId);
      for (u32 trial = 0; trial < 32; trial++) {
        std::vector<u32> values;
        for (u32 k = 0; k < 12; k++) values.push_back(rng() & 0xF);
        Walk a = walkOriginal(original, addresses, fallId, jumpId, values);
        // Simplification keeps the original block as the head of whatever it splits off, so the
        // walk can start from the same pointer.
        Walk s = walkSimplified(b, outside, values);
        ASSERT_EQ(s.executed, a.executed) << "round " << round << " trial " << trial;
        ASSERT_EQ(s.exit, a.exit) << "round " << round << " trial " << trial << "\n" << unitText();
      }
    });
    // An ASSERT inside the lambda leaves only the lambda, so later rounds still run after a
    // mismatch. This check stops the test when the step itself ended in some other way.
    ASSERT_EQ(step, kStepReturned) << "round " << round;
  }
}

}  // namespace
