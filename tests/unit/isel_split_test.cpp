// Conditional code in the body of a loop: an instruction whose lowering
// splits its block (a saturation fix-up, an alignment check, a shift by a
// register) sits in a block that already has its two successors, the loop's
// conditional branch coming after it. After selection the branch's jump and
// both of its edges must be in one block, and every block must end the way
// its edges say. The loop's back edge passes its leave check, which takes an
// exit slot of its own.
#include "tests/unit/isel_unit_builder.h"

namespace {

using namespace isel_test;

struct SplitCase {
  const char* name;
  bool thumb;
  u32 word;  // the loop body's one instruction (a Thumb-32 word's first halfword in bits 31-16)
  u32 libCall = 0;  // non-zero: the body's BL calls the recognised routine of this slot
};

const SplitCase kCases[] = {
    {"qadd r0, r1, r2 (a split without a join block)", false, 0xE1020051},
    {"vqadd.s32 d0, d1, d2 (a saturation fix-up with a join block)", false, 0xF2210012},
    {"vshl.s8 d0, d1, d2 (two splits, one with a join block)", false, 0xF2020401},
    {"vld1.8 {d0}, [r1:64] (an alignment check that leaves the unit)", false, 0xF421071F},
    {"qadd r0, r1, r2 in Thumb", true, 0xFA82F081},
    {"vld1.8 {d0}, [r1:64] in Thumb", true, 0xF921071F},
    {"bl __aeabi_dadd (guards that leave for the guest's routine)", false, 0xEB000040, 22},
    {"bl __aeabi_ddiv in Thumb (three guards)", true, 0xF000F840, 26},
};

// The block that a loop's back edge passes: a byte compare and the jump to
// the leave exit, nothing else.
bool isLeaveCheck(IrBlock* b) {
  IrNode* first = firstNode(b);
  IrNode* last = lastNode(b);
  return first && last && first->link.next == &last->link && first->x86Class == X86_CMP &&
         first->sizeCode == kSize8 && (X86ClassFlagTable[last->x86Class] & kClassConditional);
}

void put(std::vector<u8>& code, u32 v, u32 bytes) {
  for (u32 i = 0; i < bytes; i++) code.push_back((u8)(v >> (8 * i)));
}

// body; SUBS r10, r10, #1; BNE body; BX LR
SnippetCase loopOf(const SplitCase& c) {
  SnippetCase sc;
  sc.name = c.name;
  sc.isa = c.thumb ? "thumb" : "arm";
  if (c.libCall) sc.settings["libcall"] = c.libCall;
  if (c.thumb) {
    put(sc.code, (c.word >> 16) | (c.word << 16), 4);
    put(sc.code, 0x0A01F1BA, 4);  // SUBS.W r10, r10, #1
    put(sc.code, 0xD1FA, 2);      // BNE back to the body
    put(sc.code, 0x4770, 2);
  } else {
    put(sc.code, c.word, 4);
    put(sc.code, 0xE25AA001, 4);
    put(sc.code, 0x1AFFFFFC, 4);
    put(sc.code, 0xE12FFF1E, 4);
  }
  return sc;
}

TEST(IselSplit, SplitsInALoopBodyKeepTheBranchWithItsEdges) {
  interp_harness::prepareHarness();
  TranslatorThreadState* s = testTranslatorState();
  for (const SplitCase& c : kCases) {
    SCOPED_TRACE(c.name);
    SnippetCase sc = loopOf(c);
    u32 bne = kCodeBase + 8;  // the BNE in either state
    int r = runUnitStep([&] {
      buildUnit(s, sc);
      lowerAllBlocks();
    });
    ASSERT_EQ(r, kStepReturned);
    IrBlock* head = blockListHead();
    IrBlock* entry = nullptr;
    for (IrBlock* b = head->next; b != head; b = b->next)
      if (b->entryFlags & kBlockEntry) entry = b;
    ASSERT_NE(entry, nullptr);
    u32 branches = 0;
    for (IrBlock* b = head->next; b != head; b = b->next) {
      u32 outs = 0, jumps = 0;
      bool toEntry = false;
      for (u32 e = b->firstOutEdge; e; e = s->edges[e].nextOut) {
        outs++;
        if (s->edges[e].flags & kEdgeJump) jumps++;
        if (s->edges[e].target == entry->id) toEntry = true;
        // A back edge passes the loop's leave check on its way.
        IrBlock* t = &s->blocks[s->edges[e].target];
        for (u32 f = t->firstOutEdge; f; f = s->edges[f].nextOut)
          if ((s->edges[f].flags & kEdgeBack) && s->edges[f].target == entry->id && isLeaveCheck(t)) toEntry = true;
      }
      IrNode* last = lastNode(b);
      u32 flags = last ? X86ClassFlagTable[last->x86Class] : 0;
      if (flags & kClassConditional) {
        EXPECT_EQ(outs, 2u) << "block " << (u32)b->id << " ends in a conditional jump";
        EXPECT_EQ(jumps, 1u) << "block " << (u32)b->id << ": one edge is the jump's";
      } else if (!(flags & kClassTransfer)) {
        EXPECT_LE(outs, 1u) << "block " << (u32)b->id << " has no jump of its own";
      }
      // Nodes of one block: no conditional jump before the block's last node.
      for (IrListLink* l = b->nodes.next; l != &b->nodes && l->next != &b->nodes; l = l->next)
        EXPECT_FALSE(X86ClassFlagTable[nodeOfLink(l)->x86Class] & kClassConditional)
            << "block " << (u32)b->id << " has a conditional jump before its end";
      if (last && last->guestAddress == bne && (flags & kClassConditional)) {
        branches++;
        EXPECT_TRUE(toEntry) << "the loop's branch reaches the loop again";
      }
    }
    EXPECT_EQ(branches, 1u) << "one block ends with the loop's branch";
  }
}

}  // namespace

namespace {

using namespace isel_test;

// A loop's back edge takes the unit's next exit slot for its leave exit to
// the loop header; a unit without one left is given up (and made smaller)
// instead of keeping a loop that could not leave.
TEST(IselLoopLeave, BackEdgeTakesAnExitSlotOrTheUnitIsGivenUp) {
  interp_harness::prepareHarness();
  TranslatorThreadState* s = testTranslatorState();
  const SplitCase kLoops[] = {
      {"add r0, r0, #1", false, 0xE2800001},
      {"add.w r0, r0, #1 in Thumb", true, 0xF1000001},
  };
  for (const SplitCase& c : kLoops) {
    for (u32 used : {21u, 22u}) {
      SCOPED_TRACE(std::string(c.name) + ", exit slots used before: " + std::to_string(used));
      SnippetCase sc = loopOf(c);
      int r = runUnitStep([&] {
        buildUnit(s, sc);
        s->installRecord.exitCount = (u8)used;
        lowerAllBlocks();
      });
      if (used == kInstallMaxExits) {
        EXPECT_EQ(r, kStepLimitEscape);
        EXPECT_EQ(s->abandonReason, (u32)kAbandonStack);
        continue;
      }
      ASSERT_EQ(r, kStepReturned);
      ASSERT_EQ(s->installRecord.exitCount, kInstallMaxExits);
      EXPECT_EQ(s->installRecord.exits[used].targetPc, kCodeBase | (c.thumb ? 1u : 0u));
      u32 checks = 0;
      IrBlock* head = blockListHead();
      for (IrBlock* b = head->next; b != head; b = b->next)
        if (isLeaveCheck(b)) checks++;
      EXPECT_EQ(checks, 1u);
    }
  }
}

}  // namespace
