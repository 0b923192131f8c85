// Blocks, edges and the block and guest-instruction list primitives: the
// unit's limits, the order and consistency of the edge lists (against a
// plain model under random operations), splits, appends, truncation and
// the page references of a block.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "interp/interp_profile.h"
#include "tests/unit/xlate_support.h"

namespace {

// Each test starts on a freshly reset unit, so block ids run from 0 and edge indexes from 1. The
// helpers read the edge lists by walking the raw links, so the primitives under test are not used
// to check themselves.
class BlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s = testTranslatorState();
    resetUnit(s);
  }
  TranslatorThreadState* s;

  // Walks nextOut from the block's first out-edge; index 0 ends a list, which is why no edge may
  // have it. The cap of 200 lies above the 158 edges a unit can hold, so a list linked into a
  // cycle gives a failed comparison and not a hang.
  std::vector<u32> outList(const IrBlock* b) {
    std::vector<u32> r;
    for (u32 i = b->firstOutEdge; i && r.size() < 200; i = s->edges[i].nextOut) r.push_back(i);
    return r;
  }
  std::vector<u32> inList(const IrBlock* b) {
    std::vector<u32> r;
    for (u32 i = b->firstInEdge; i && r.size() < 200; i = s->edges[i].nextIn) r.push_back(i);
    return r;
  }
  // Edges link to each other by their position in s->edges, so this gives the same number that
  // firstOutEdge, nextOut and nextIn hold.
  u32 index(const IrEdge* e) { return (u32)(e - s->edges); }

  // Every edge in an out-list is in its target's in-list and names the
  // block as its source, and the reverse; no edge is listed twice.
  void expectConsistentLists() {
    // Multisets keep repeats: an edge listed twice has count 2 in the last check, where a plain
    // set would hide it.
    std::multiset<u32> outs, ins;
    for (u32 id = 0; id < s->blockCount; id++) {
      IrBlock* b = &s->blocks[id];
      for (u32 e : outList(b)) {
        outs.insert(e);
        EXPECT_EQ(s->edges[e].source, id) << "edge " << e;
        std::vector<u32> targetIns = inList(&s->blocks[s->edges[e].target]);
        EXPECT_NE(std::find(targetIns.begin(), targetIns.end(), e), targetIns.end()) << "edge " << e;
      }
      for (u32 e : inList(b)) {
        ins.insert(e);
        EXPECT_EQ(s->edges[e].target, id) << "edge " << e;
      }
    }
    // The loops look up out-edges in their target's in-list but not the reverse; this comparison
    // catches an edge that is left in an in-list after it has gone from its source's out-list.
    EXPECT_EQ(outs, ins);
    for (u32 e : outs) EXPECT_EQ(outs.count(e), 1u) << "edge " << e;
  }
};

TEST_F(BlocksTest, NewBlocksAndTheBlockLimit) {
  IrBlock* first = newIrBlock();
  EXPECT_EQ(first->id, 0u);
  EXPECT_EQ(first->next, first);
  EXPECT_EQ(first->traceNext, first);
  EXPECT_EQ(first->tracePrev, first);
  EXPECT_TRUE(blockNodesEmpty(first));
  EXPECT_EQ(first->stateFlags, kBlockLinked | kBlockPendingLowering);
  EXPECT_EQ(first->kept, 1u);
  EXPECT_EQ(first->traceNumber, (u32)kTraceNone);
  // Block 0 was taken above, so this fills the unit exactly: ids 1 to kMaxIrBlocks - 1 succeed and
  // the next request is the first over the limit.
  for (u32 i = 1; i < kMaxIrBlocks; i++) EXPECT_EQ(newIrBlock()->id, i);
  // Distinct option words are set just before the failure, so the test shows that abandoning
  // copies the unit's current words into failureOptions0 and failureOptions1.
  s->options0 = 0x11;
  s->options1 = 0x22;
  // Running out of blocks does not return null: newIrBlock leaves through the escape that
  // runUnitStep reports, so callers need no check. The block count stays at the limit.
  EXPECT_EQ(runUnitStep([] { newIrBlock(); }), kStepLimitEscape);
  EXPECT_EQ(s->abandonReason, (u32)kAbandonBlocks);
  EXPECT_EQ(s->failureOptions0, 0x11u);
  EXPECT_EQ(s->failureOptions1, 0x22u);
  EXPECT_EQ(s->blockCount, (u32)kMaxIrBlocks);
}

TEST_F(BlocksTest, EdgeIndexesRunFrom1To158) {
  IrBlock* a = newIrBlock();
  IrBlock* b = newIrBlock();
  for (u32 i = 1; i <= 158; i++) {
    IrEdge* e = addIrEdge(a, b);
    ASSERT_EQ(index(e), i);
    // Keep a's out-list at one edge: ordinary passes never give a block
    // more than two.
    removeFromOutList(e);
    // Unlinking an edge does not free its index: the next add still gets i + 1. The limit
    // therefore counts the edges added since the unit's start, not those linked at the moment.
    removeFromInList(e);
  }
  EXPECT_EQ(runUnitStep([] { addIrEdge(irBlockById(0), irBlockById(1)); }), kStepLimitEscape);
  EXPECT_EQ(s->abandonReason, (u32)kAbandonEdges);
  // After a new start the first edge is 1 and the first block 0 again.
  resetUnit(s);
  IrBlock* c = newIrBlock();
  EXPECT_EQ(c->id, 0u);
  EXPECT_EQ(index(addIrEdge(c, c)), 1u);
}

TEST_F(BlocksTest, NewEdgesGoToTheHeadOfBothLists) {
  IrBlock* a = newIrBlock();
  IrBlock* b = newIrBlock();
  IrBlock* c = newIrBlock();
  IrEdge* ab = addIrEdge(a, b);
  IrEdge* ac = addIrEdge(a, c);
  // ab has index 1 and ac index 2, so the list reads {2, 1}: the latest edge comes first.
  EXPECT_EQ(outList(a), (std::vector<u32>{index(ac), index(ab)}));
  EXPECT_EQ(countInEdges(b), 1u);
  EXPECT_EQ(countInEdges(a), 0u);
  EXPECT_EQ(ab->flags, 0u);
  EXPECT_EQ(ab->probability, 0u);
  EXPECT_EQ(ab->source, a->id);
  EXPECT_EQ(ab->target, b->id);
}

TEST_F(BlocksTest, RetargetMakesTheEdgeTheFirstOutEdge) {
  IrBlock* a = newIrBlock();
  IrBlock* b = newIrBlock();
  IrBlock* c = newIrBlock();
  IrBlock* d = newIrBlock();
  IrEdge* ab = addIrEdge(a, b);
  IrEdge* ac = addIrEdge(a, c);
  IrEdge* db = addIrEdge(d, b);
  // ab is a's second out-edge and b's second in-edge.
  retargetIrEdge(ab, d);
  // With ab = 1, ac = 2 and db = 3, a's out-list was {2, 1} and becomes {1, 2}. Retargeting moves
  // the edge to the head of its source's out-list although the source is unchanged, so code that
  // depends on out-edge order must expect this.
  EXPECT_EQ(outList(a), (std::vector<u32>{index(ab), index(ac)}));
  EXPECT_EQ(inList(b), (std::vector<u32>{index(db)}));
  EXPECT_EQ(inList(d), (std::vector<u32>{index(ab)}));
  EXPECT_EQ(ab->target, d->id);
  expectConsistentLists();
}

TEST_F(BlocksTest, UnlinkingABlockLeavesConsistentLists) {
  IrBlock* x = newIrBlock();
  IrBlock* p[3] = {newIrBlock(), newIrBlock(), newIrBlock()};
  IrBlock* q[2] = {newIrBlock(), newIrBlock()};
  for (IrBlock* b : p) addIrEdge(b, x);
  for (IrBlock* b : q) addIrEdge(x, b);
  addIrEdge(p[0], q[0]);  // an edge that does not touch x stays
  unlinkBlockEdges(x);
  EXPECT_EQ(x->firstInEdge, 0u);
  EXPECT_EQ(x->firstOutEdge, 0u);
  // Unlinking also clears the block's linked mark, which newIrBlock had set.
  EXPECT_EQ(x->stateFlags & kBlockLinked, 0u);
  EXPECT_EQ(outList(p[0]).size(), 1u);
  EXPECT_EQ(outList(p[1]).size(), 0u);
  EXPECT_EQ(inList(q[0]).size(), 1u);
  EXPECT_EQ(inList(q[1]).size(), 0u);
  expectConsistentLists();
}

TEST_F(BlocksTest, MoveOutEdgesHandsTheListOver) {
  IrBlock* a = newIrBlock();
  IrBlock* b = newIrBlock();
  IrBlock* c = newIrBlock();
  IrBlock* n = newIrBlock();
  addIrEdge(a, b);
  addIrEdge(a, c);
  std::vector<u32> before = outList(a);
  // The destination comes first. The list keeps its order and each edge gets the new source; the
  // targets do not change, so the edges stay in the same in-lists.
  moveOutEdges(n, a);
  EXPECT_EQ(outList(n), before);
  EXPECT_TRUE(outList(a).empty());
  for (u32 e : before) EXPECT_EQ(s->edges[e].source, n->id);
  expectConsistentLists();
}

// Random adds, retargets, unlinks and out-edge moves against a model of
// the edge set: the lists always hold exactly the model's edges.
TEST_F(BlocksTest, RandomEdgeOperationsMatchAModel) {
  // The fixed seed makes a failing round and step repeat on the next run.
  std::mt19937 rng(20240607);
  for (int round = 0; round < 40; round++) {
    resetUnit(s);
    const u32 n = 12;
    for (u32 i = 0; i < n; i++) newIrBlock();
    std::map<u32, std::pair<u32, u32>> model;  // edge -> {source, target}
    auto outCount = [&](u32 b) {
      u32 k = 0;
      for (auto& m : model) k += m.second.first == b;
      return k;
    };
    // A step adds at most one edge, so a round stays below the edge limit even though removed
    // edges do not give their indexes back.
    for (int step = 0; step < 60 && s->edgeCount < 150; step++) {
      u32 op = rng() % 4;
      u32 a = rng() % n, b = rng() % n;
      // Sources are held to two out-edges, as in ordinary passes. When an operation's condition
      // does not hold, the step changes nothing and the lists are checked all the same. a and b
      // may be equal, so edges from a block to itself occur too.
      if (op == 0 && outCount(a) < 2) {
        IrEdge* e = addIrEdge(&s->blocks[a], &s->blocks[b]);
        model[index(e)] = {a, b};
      } else if (op == 1 && !model.empty()) {
        auto it = std::next(model.begin(), rng() % model.size());
        retargetIrEdge(&s->edges[it->first], &s->blocks[b]);
        it->second.second = b;
      } else if (op == 2) {
        unlinkBlockEdges(&s->blocks[a]);
        // erase returns the following iterator, so the loop must not also advance after a removal.
        // Testing both ends matches the unlink, which drops in-edges and out-edges alike.
        for (auto it = model.begin(); it != model.end();)
          it = (it->second.first == a || it->second.second == a) ? model.erase(it) : std::next(it);
      } else if (op == 3 && a != b && outCount(b) == 0) {
        moveOutEdges(&s->blocks[b], &s->blocks[a]);
        for (auto& m : model)
          if (m.second.first == a) m.second.first = b;
      }
      // The map is keyed by edge index, so it compares membership and ends but not order, and it
      // would swallow duplicates; expectConsistentLists covers those.
      std::map<u32, std::pair<u32, u32>> listed;
      for (u32 id = 0; id < n; id++)
        for (u32 e : outList(&s->blocks[id])) listed[e] = {s->edges[e].source, s->edges[e].target};
      ASSERT_EQ(listed, model) << "round " << round << " step " << step;
      expectConsistentLists();
      // The consistency checks do not stop the test themselves. Leaving here keeps later steps
      // from working on broken lists and burying the first failure.
      if (HasFailure()) return;
    }
  }
}

TEST_F(BlocksTest, UnitListsAndRegisterClasses) {
  // The unit is dirtied first with a block, an edge and flags, so the checks below show that
  // initUnitLists really resets them.
  newIrBlock();
  addIrEdge(&s->blocks[0], &s->blocks[0]);
  s->unitFlags = 0xFF;
  initUnitLists(s);
  EXPECT_EQ(s->blockCount, 0u);
  // The count starts at 1 because index 0 means the end of a list.
  EXPECT_EQ(s->edgeCount, 1u);
  EXPECT_EQ(s->traceCount, 0u);
  EXPECT_EQ(s->unitFlags, 0u);
  EXPECT_EQ(blockListHead()->next, blockListHead());
  EXPECT_EQ(s->traceList.next, asTrace(&s->traceList));
  newRegisterStateRecord(s);
  RegisterStateRecord* r = s->registerState;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ((uptr)r % 16, 0u);
  EXPECT_EQ(r->header, 0x900u);
  EXPECT_EQ(s->virtualRegCount, 128u);
  struct Range {
    u32 first, last, cls;
  };
  // The ranges join without gaps from 0 to 1151, so both sides of each class boundary are checked,
  // for example 85 (class 0) and 86 (class 1).
  const Range ranges[] = {{0, 1, 0}, {2, 9, 2}, {10, 85, 0}, {86, 93, 1}, {94, 133, 0}, {134, 229, 1}, {230, 1151, 0}};
  for (const Range& g : ranges)
    for (u32 n = g.first; n <= g.last; n++) ASSERT_EQ(registerClass(r, n), g.cls) << n;
}

// --------------------------------------------------------------------------
// Block and guest-instruction primitives.

GuestInsn* appendAt(IrBlock* b, u32 address, u32 length) {
  GuestInsn* i = appendGuestInsnAt(b, address, &currentTranslatorState()->installRecord);
  // Nothing is decoded here, so the length is put into the opcode word by hand, with the other
  // bits 0. Lengths, end addresses and page crossings are worked out from it.
  if (i) i->opcode = (u16)(length << kOpcodeLengthShift);
  return i;
}

TEST_F(BlocksTest, SplitMovesTheTailAndTheOutEdges) {
  IrBlock* b = newBlockAtPc(0x10000);
  IrBlock* succ = newBlockAtPc(0x20000);
  GuestInsn* i0 = appendAt(b, 0x10000, 4);
  GuestInsn* i1 = appendAt(b, 0x10004, 4);
  GuestInsn* i2 = appendAt(b, 0x10008, 4);
  IrEdge* e = addIrEdge(b, succ);
  b->lastInsnAddress = 0x10008;
  IrBlock* tail = splitBlockAt(b, i1);
  EXPECT_EQ(tail->guestStart, 0x10004u);
  EXPECT_EQ(tail->pageBase, 0x10004u);
  EXPECT_EQ(firstInsn(b), i0);
  EXPECT_EQ(lastInsn(b), i0);
  EXPECT_EQ(firstInsn(tail), i1);
  EXPECT_EQ(lastInsn(tail), i2);
  // Offsets count from the start of the owning block, so the split must rebase them: i2 goes from
  // 8 to 4, and 0x10004 + 4 is still 0x10008.
  EXPECT_EQ(insnOffset(i1), 0u);
  EXPECT_EQ(insnOffset(i2), 4u);
  EXPECT_EQ(insnBlockId(i2), tail->id);
  EXPECT_EQ(guestInsnAddress(i2), 0x10008u);
  EXPECT_EQ(e->source, tail->id);
  EXPECT_EQ(b->firstOutEdge, 0u);
  EXPECT_EQ(tail->lastInsnAddress, 0x10008u);
  EXPECT_EQ(b->lastInsnAddress, 0u);
}

TEST_F(BlocksTest, AppendWithinTheBlockSpan) {
  IrBlock* b = newBlockAtPc(0x30000);
  struct Case {
    u32 offset;
    bool taken;
  };
  // A block spans 1,024 bytes, so 1023 is the last offset taken. 0xFFFFFFFF wraps to address
  // 0x2FFFF, one byte before the block, and is refused as well.
  const Case cases[] = {{0, true}, {1023, true}, {1024, false}, {0xFFFFFFFF, false}};
  for (const Case& c : cases) {
    GuestInsn* i = appendGuestInsnAt(b, 0x30000 + c.offset, &s->installRecord);
    EXPECT_EQ(i != nullptr, c.taken) << c.offset;
    if (i) EXPECT_EQ(insnOffset(i), c.offset);
  }
  // The first instruction at the start registered the block's page.
  EXPECT_EQ(s->installRecord.pageCount, 1u);
  EXPECT_EQ(s->installRecord.pages[0].page, 0x30u);
  EXPECT_EQ(b->firstPageRef, 0u);
  EXPECT_EQ(b->lastPageRef, 0u);
}

TEST_F(BlocksTest, AnInstructionCrossingAPageRecordsTheSecondPage) {
  IrBlock* b = newBlockAtPc(0x40FF8);
  InstallRecord* rec = &s->installRecord;
  const struct {
    u32 address, length;
    u32 lastPage, lastRef, pages;
  } steps[] = {
      {0x40FF8, 4, 0x40, 0, 1},
      {0x40FFC, 2, 0x40, 0, 1},
      {0x40FFE, 4, 0x41, 1, 2},  // bytes 0x40FFE..0x41001
      {0x41002, 4, 0x41, 1, 2},  // the second page again: no new page
  };
  for (const auto& st : steps) {
    GuestInsn* i = appendAt(b, st.address, st.length);
    // The page is that of the instruction's last byte: 0x40FFE + 4 - 1 = 0x41001 lies in page
    // 0x41, so the third step adds a page, while 0x40FFC with length 2 ends at 0x40FFD and does
    // not.
    notePageOfInsn(b, i, rec);
    EXPECT_EQ(b->lastPage, st.lastPage) << std::hex << st.address;
    EXPECT_EQ(b->lastPageRef, st.lastRef) << std::hex << st.address;
    EXPECT_EQ(rec->pageCount, st.pages) << std::hex << st.address;
  }
  EXPECT_EQ(b->firstPageRef, 0u);
}

TEST_F(BlocksTest, TruncateEmptiesOrShortensTheBlock) {
  IrBlock* b = newBlockAtPc(0x50FF8);
  GuestInsn* i0 = appendAt(b, 0x50FF8, 4);
  GuestInsn* i1 = appendAt(b, 0x50FFC, 4);
  GuestInsn* i2 = appendAt(b, 0x51000, 4);
  // appendAt does not note pages, so the state left by an instruction in page 0x51 is set by hand.
  b->lastPage = 0x51;
  b->lastPageRef = 1;
  truncateBlockAt(i2);
  EXPECT_EQ(lastInsn(b), i1);
  // Recomputed from the new last instruction, i1, whose last byte is 0x50FFF.
  EXPECT_EQ(b->lastPage, 0x50u);
  EXPECT_EQ(b->lastPageRef, 1u);  // page references stay
  EXPECT_EQ(i2->link.next, &i2->link);
  truncateBlockAt(i0);
  EXPECT_TRUE(blockNodesEmpty(b));
  // Truncating at the first instruction leaves the block with no address: pageBase is all ones,
  // lastPage is that value shifted right by 12, and the reference is 255. Removed instructions are
  // linked to themselves.
  EXPECT_EQ(b->pageBase, 0xFFFFFFFFu);
  EXPECT_EQ(b->lastPage, 0xFFFFFu);
  EXPECT_EQ(b->lastPageRef, 255u);
  EXPECT_EQ(i0->link.next, &i0->link);
  EXPECT_EQ(i1->link.next, &i1->link);
}

TEST_F(BlocksTest, InsertBeforeTakesItsOffsetFromThePosition) {
  IrBlock* b = newBlockAtPc(0x60000);
  GuestInsn* x = newGuestInsn();
  x->opcode = 2 << kOpcodeLengthShift;
  // The list head as position means the end of the block, so this appends.
  insertGuestInsnBefore(b, x, &b->nodes);
  EXPECT_EQ(insnOffset(x), 0u);  // an empty block
  EXPECT_EQ(insnBlockId(x), b->id);
  GuestInsn* y = newGuestInsn();
  y->opcode = 4 << kOpcodeLengthShift;
  insertGuestInsnBefore(b, y, &b->nodes);
  EXPECT_EQ(insnOffset(y), 2u);  // after the last instruction
  GuestInsn* z = newGuestInsn();
  // z takes the offset 2 that y already has; an insertion makes no room in the guest addresses, so
  // two instructions can share one.
  insertGuestInsnBefore(b, z, &y->link);
  EXPECT_EQ(insnOffset(z), 2u);  // the position's offset
  EXPECT_EQ(z->link.next, &y->link);
}

TEST_F(BlocksTest, BlocksLikeAModel) {
  IrBlock* model = newBlockAtPc(0x7000);
  model->pageBase = 0x7000;
  model->lastPage = 0x8;
  model->firstPageRef = 2;
  model->lastPageRef = 3;
  struct Case {
    s32 mode;
    u32 pageBase, lastPage, firstRef, lastRef;
  };
  // Mode -2 takes nothing from the model: the page is 0x9000 >> 12 = 0x9. Mode -1 takes the
  // model's first page, so both references are its first one, 2. A mode of 0 or more, as 0x10
  // here, is an offset added to the model's pageBase, with its last page and both references kept.
  const Case cases[] = {
      {-2, 0x9000, 0x9, 0, 0},
      {-1, 0x7000, 0x7, 2, 2},
      {0x10, 0x7010, 0x8, 2, 3},
  };
  for (const Case& c : cases) {
    IrBlock* b = newBlockLike(0x9000, model, c.mode);
    EXPECT_EQ(b->guestStart, 0x9000u) << c.mode;
    EXPECT_EQ(b->pageBase, c.pageBase) << c.mode;
    EXPECT_EQ(b->lastPage, c.lastPage) << c.mode;
    EXPECT_EQ(b->firstPageRef, c.firstRef) << c.mode;
    EXPECT_EQ(b->lastPageRef, c.lastRef) << c.mode;
    EXPECT_EQ(b->bias, 255u) << c.mode;
  }
}

TEST_F(BlocksTest, InstructionAddressesAndPseudoMark) {
  IrBlock* b = newBlockAtPc(0x8000);
  GuestInsn* i = appendAt(b, 0x8006, 2);
  EXPECT_EQ(guestInsnAddress(i), 0x8006u);
  EXPECT_EQ(guestInsnEndAddress(i), 0x8008u);
  EXPECT_EQ(isNotPseudoInsn(i), 1u);
  i->attributes |= kInsnPseudo;
  EXPECT_EQ(isNotPseudoInsn(i), 0u);
}

TEST_F(BlocksTest, RegionWordsClearedExceptTheSplitStack) {
  IrBlock* b = newBlockAtPc(0x8000);
  // Each word gets a nonzero value, so one that the clearing misses shows up.
  b->priority = 0x1F00;
  b->splitStack = 0x1234;
  b->regionFlags0 = 5;
  b->regionFlags1 = 6;
  b->callStack = 0x00120000;
  b->exitKind = 8;
  clearRegionWords(b);
  EXPECT_EQ(b->priority, 0u);
  EXPECT_EQ(b->splitStack, 0x1234u);
  EXPECT_EQ(b->regionFlags0, 0u);
  EXPECT_EQ(b->regionFlags1, 0u);
  EXPECT_EQ(b->callStack, 0u);
  EXPECT_EQ(b->exitKind, 0u);
}

TEST_F(BlocksTest, GivingUpARegionRearmsItsHotCounter) {
  const u32 pc = 0x12344;
  HotCounterEntry* e = &HotCounterTable[hotCounterIndex(pc)];
  // The index picks the table slot and the tag says which pc holds it; both must match for the
  // counter to belong to this pc.
  e->tag = hotCounterTag(pc);
  e->count = -3;  // hot, as the interpreter left it when it asked
  s->guestInsnCount = 5;
  newBlockAtPc(pc);
  // Giving up a region leaves by kStepStackEscape, not by the limit escape that running out of
  // blocks or edges takes.
  EXPECT_EQ(runUnitStep([] { giveUpRegionAt(irBlockById(0)); }), kStepStackEscape);
  EXPECT_EQ(s->guestInsnCount, 0u);
  EXPECT_EQ(e->tag, hotCounterTag(pc));
  // The entry keeps its tag but goes from -3 back to the full threshold, which reads as zero
  // visits, so the pc no longer counts as hot.
  EXPECT_EQ((u32)e->count, hotThreshold);
  EXPECT_EQ(hotCounterVisits(pc), 0u);
}

}  // namespace
