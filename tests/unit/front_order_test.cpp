// Block ordering and loops, traces and block ends, loop pre-headers,
// call-return matching and edge removal, on hand-built units.
#include "tests/unit/front_support.h"

namespace {

enum : u32 {
  kBase = 0x30000000,
  kAddR3 = 0xE2833001,
  kBxLr = 0xE12FFF1E,
  kCmpR0 = 0xE3500000,
};

u32 armB(u32 from, u32 to, u32 cond = 14, bool link = false) {
  return (cond << 28) | 0x0A000000 | (link ? 0x01000000 : 0) | (((to - from - 8) >> 2) & 0xFFFFFF);
}

// Blocks 0..n-1 at kBase + 0x40 i, listed in the given order, each holding
// its words (one add when none are given).
struct Graph {
  std::vector<IrBlock*> b;
  explicit Graph(u32 n, const std::vector<u32>& listOrder = {}, std::vector<std::vector<u32>> code = {}) {
    code.resize(n);
    b.resize(n);
    std::vector<u32> order = listOrder;
    if (order.empty())
      for (u32 i = 0; i < n; i++) order.push_back(i);
    for (u32 i : order) b[i] = handBlock(kBase + 0x40 * i, code[i].empty() ? std::vector<u32>{kAddR3} : code[i]);
  }
  IrEdge* edge(u32 from, u32 to, u8 flags = kEdgeJump, u32 prob = 128) { return handEdge(b[from], b[to], flags, prob); }
  // Block ids in blockList order, as indexes of this graph (-1 for a block
  // made by a pass).
  std::vector<int> order() const {
    std::vector<int> v;
    for (IrBlock* x : listedBlocks()) {
      int k = -1;
      for (u32 i = 0; i < b.size(); i++)
        if (b[i] == x) k = (int)i;
      v.push_back(k);
    }
    return v;
  }
};

class OrderTest : public ::testing::Test {
 protected:
  void SetUp() override { resetProfiles(); }
  template <class F>
  void inUnit(F f) {
    int step = runUnitStep([&] {
      beginHandUnit();
      f(currentTranslatorState());
    });
    EXPECT_EQ(step, kStepReturned);
  }
};

TEST_F(OrderTest, TopologicalOrders) {
  inUnit([](TranslatorThreadState* s) {
    Graph g(3, {2, 1, 0});
    g.edge(0, 1);
    g.edge(1, 2);
    orderRegionBlocks(0, s);
    EXPECT_EQ(g.order(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(s->loopCount, 0);
  });
  inUnit([](TranslatorThreadState* s) {
    Graph g(4, {3, 2, 1, 0});
    g.edge(0, 1, 0, 64);
    g.edge(0, 2, kEdgeJump, 64);  // A's out-list: C first, then B
    g.edge(1, 3);
    g.edge(2, 3);
    orderRegionBlocks(0, s);
    EXPECT_EQ(g.order(), (std::vector<int>{0, 2, 1, 3}));
  });
}

TEST_F(OrderTest, SimpleLoopAndItsSmallness) {
  const struct {
    const char* what;
    u32 exitProbability;  // 0: no exit edge
    bool small;
  } rows[] = {{"no exit", 0, true}, {"exit 4 of 128", 4, true}, {"exit 5 of 128", 5, true},
              {"exit 6 of 128", 6, false}, {"exit 64 of 128", 64, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    inUnit([&](TranslatorThreadState* s) {
      Graph g(4);  // 0 E, 1 H, 2 B, 3 the exit
      g.edge(0, 1);
      g.edge(1, 2);
      IrEdge* back = g.edge(2, 1, r.exitProbability ? kEdgeJump : kEdgeJump, 128 - r.exitProbability);
      if (r.exitProbability) g.edge(2, 3, 0, r.exitProbability);
      orderRegionBlocks(0, s);
      EXPECT_EQ(s->loopCount, 1);
      EXPECT_TRUE(g.b[1]->stateFlags & kBlockLoopHeader);
      EXPECT_EQ(g.b[1]->loopByte & kLoopLevelMask, 0);
      EXPECT_EQ(g.b[1]->loopMembers & 1, 1);
      EXPECT_EQ(g.b[2]->loopMembers & 1, 1);
      EXPECT_EQ(g.b[0]->loopMembers, 0);
      EXPECT_TRUE(back->flags & kEdgeBack);
      EXPECT_TRUE(s->unitFlags & kUnitHasLoop);
      EXPECT_EQ((s->unitFlags & kUnitSmallLoop) != 0, r.small);
      EXPECT_EQ(verifierText(kPassOrder), "");
    });
  }
}

TEST_F(OrderTest, LoopWithTwoEntriesIsBroken) {
  inUnit([](TranslatorThreadState* s) {
    Graph g(3);  // A enters both B and C, which form a cycle
    g.edge(0, 1, 0, 64);
    g.edge(0, 2, kEdgeJump, 64);
    g.edge(1, 2);
    g.edge(2, 1);
    orderRegionBlocks(0, s);
    u32 chosen = 0;
    for (u32 i : {1u, 2u})
      if (g.b[i]->regionFlags1 & 0x10) chosen++;
    EXPECT_EQ(chosen, 1u) << "one entry is chosen for a pre-header";
    EXPECT_TRUE(s->preheaderFlags & 0x20);
    EXPECT_EQ(verifierText(kPassOrder), "");
  });
}

TEST_F(OrderTest, NinthLoopLevelGivesUpWithSmallerLimits) {
  resetProfiles();
  TranslatorThreadState* s = nullptr;
  int step = runUnitStep([&] {
    beginHandUnit();
    s = currentTranslatorState();
    s->guestInsnCount = 40;
    Graph g(10);
    for (u32 i = 0; i + 1 < 10; i++) g.edge(i, i + 1);
    for (u32 i = 1; i < 10; i++) g.edge(i, i, 0, 64);  // a self-loop at each of nine blocks
    orderRegionBlocks(0, s);
  });
  ASSERT_EQ(step, kStepLimitEscape);
  EXPECT_EQ(s->abandonReason, (u32)kAbandonLoopNesting);
  EXPECT_EQ(optMaxInsns(s->failureOptions1), 39u);
  EXPECT_EQ(optMaxFpInsns(s->failureOptions1), 39u);
  EXPECT_EQ(s->failureOptions0, s->options0);
  EXPECT_EQ(s->loopCount, 8);
}

// Traces: blocks that already have nodes.
IrBlock* nodeBlock(u32 i) {
  IrBlock* b = newBlockAtPc(kBase + 0x40 * i);
  b->stateFlags = (u8)((b->stateFlags & ~kBlockPendingLowering) | kBlockSelected);
  irOp(b, X86_NOP);
  appendToBlockList(b);
  return b;
}

TEST_F(OrderTest, TraceSuccessorsAndInvertedJumps) {
  const struct {
    const char* what;
    u32 jumpProb, fallProb;
    bool trivialFall;
    bool jumpFallsThrough;
  } rows[] = {
      {"equal probabilities, a non-trivial second target", 64, 64, false, true},
      {"the jump more probable", 100, 28, false, true},
      {"the fall-through more probable", 28, 100, false, false},
      {"equal, the first target trivial", 64, 64, true, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    inUnit([&](TranslatorThreadState* s) {
      IrBlock* a = nodeBlock(0);
      IrBlock* t = nodeBlock(1);
      IrBlock* f = nodeBlock(2);
      if (r.trivialFall) listRemove(f->nodes.next);
      // Out-list: the fall-through edge first, then the jump edge.
      IrEdge* jump = handEdge(a, t, kEdgeJump, r.jumpProb);
      IrEdge* fall = handEdge(a, f, 0, r.fallProb);
      (void)fall;
      IrNode* jz = irI(a, X86_JZ, t->id);
      formTraces(&s->blockList, &s->traceList);
      IrBlock* next = a->traceNext;
      if (r.jumpFallsThrough) {
        EXPECT_EQ(next, t);
        EXPECT_EQ(jz->x86Class, X86_JNZ) << "the jump is inverted";
        EXPECT_EQ(jz->imm0, f->id);
        EXPECT_FALSE(jump->flags & kEdgeJump);
      } else {
        EXPECT_EQ(next, f);
        EXPECT_EQ(jz->x86Class, X86_JZ);
        EXPECT_EQ(jz->imm0, t->id);
        EXPECT_TRUE(jump->flags & kEdgeJump);
      }
    });
  }
}

TEST_F(OrderTest, BlockEndsAndUnreachableTraces) {
  inUnit([](TranslatorThreadState* s) {
    IrBlock* a = nodeBlock(0);
    a->entryFlags |= kBlockEntry;
    IrBlock* b = nodeBlock(1);
    IrBlock* c = nodeBlock(2);
    IrBlock* orphan = nodeBlock(3);  // no predecessor, not an entry
    IrBlock* d = nodeBlock(4);
    handEdge(a, b, kEdgeJump, 128);
    irI(a, X86_JMP, b->id);
    handEdge(b, c, kEdgeJump, 128);
    handEdge(c, b, kEdgeJump | kEdgeBack, 128);  // c falls back to b, which is in another trace
    handEdge(orphan, d, kEdgeJump, 128);
    formTraces(&s->blockList, &s->traceList);
    removeEmptyTraceBlocks(&s->traceList);
    std::vector<IrBlock*> kept = listedBlocks();
    EXPECT_EQ(std::count(kept.begin(), kept.end(), orphan), 0) << "the orphan's trace is gone";
    EXPECT_EQ(std::count(kept.begin(), kept.end(), d), 0) << "with its blocks";
    EXPECT_EQ(orphan->kept, 0u);
    EXPECT_EQ(d->traceNumber, kTraceNone);
    insertAllBlockEndJumps();
    EXPECT_EQ(verifierText(kPassBlockEnds), "");
    // a's JMP to b, which follows it in its trace with a single in-edge... b
    // has two in-edges, so a keeps its JMP; c ends its trace and gets one.
    EXPECT_EQ(lastNode(a)->x86Class, X86_JMP);
    EXPECT_EQ(lastNode(c)->x86Class, X86_JMP);
    EXPECT_EQ(lastNode(c)->imm0, b->id);
  });
}

// An empty entry block alone in the last trace hands its entry to the
// block at its address, which another trace holds; left with no way in, it
// needs no jump. Were it still entered, its edge would be a fault.
TEST_F(OrderTest, EmptyEntryHandsItsEntryOver) {
  struct Row {
    const char* name;
    bool enteredAfterwards;
    const char* fault;
  } rows[] = {
      {"handed over", false, ""},
      {"still an entry", true, "reached by no jump and no fall-through"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    resetProfiles();
    inUnit([&](TranslatorThreadState* s) {
      IrBlock* q = nodeBlock(0);
      q->entryFlags |= kBlockEntry;
      q->entryIndex = 0;
      IrBlock* pre = handStub(kBase + 0x80);
      pre->stateFlags = (u8)((pre->stateFlags & ~kBlockPendingLowering) | kBlockSelected);
      IrBlock* h = nodeBlock(2);
      pre->entryFlags |= kBlockEntry;
      pre->entryIndex = 1;
      handEdge(q, h, kEdgeJump, 128);
      irI(q, X86_JMP, h->id);
      handEdge(pre, h, kEdgeJump, 128);
      formTraces(&s->blockList, &s->traceList);
      removeEmptyTraceBlocks(&s->traceList);
      insertAllBlockEndJumps();
      EXPECT_TRUE(h->entryFlags & kBlockEntry);
      EXPECT_EQ(h->entryIndex, 1u);
      EXPECT_FALSE(pre->entryFlags & kBlockEntry);
      EXPECT_TRUE(blockNodesEmpty(pre));
      if (row.enteredAfterwards) pre->entryFlags |= kBlockEntry;
      std::string text = verifierText(kPassBlockEnds);
      if (!*row.fault)
        EXPECT_EQ(text, "");
      else
        EXPECT_NE(text.find(row.fault), std::string::npos) << text;
    });
  }
}

TEST_F(OrderTest, PreheaderFromAPredecessorOrANewBlock) {
  // One forward predecessor ending in a branch to the header: it serves.
  inUnit([](TranslatorThreadState* s) {
    Graph g(3, {}, {{armB(kBase, kBase + 0x40)}, {}, {}});
    g.edge(0, 1);
    g.edge(1, 2);
    g.edge(2, 1);
    orderRegionBlocks(0, s);
    insertPreheaders(s);
    EXPECT_EQ(listedBlocks().size(), 3u);
    EXPECT_TRUE(g.b[1]->entryFlags & kBlockHomesAtStart);
    EXPECT_EQ(verifierText(kPassPreheaders), "");
  });
  // Two forward predecessors: a new pre-header takes both edges.
  inUnit([](TranslatorThreadState* s) {
    Graph g(4);  // 0 and 1 enter the loop 2 <-> 3
    g.edge(0, 1, 0, 64);
    g.edge(0, 2, kEdgeJump, 64);
    g.edge(1, 2);
    g.edge(2, 3);
    g.edge(3, 2);
    orderRegionBlocks(0, s);
    insertPreheaders(s);
    std::vector<int> order = g.order();
    ASSERT_EQ(order.size(), 5u);
    IrBlock* h = nullptr;
    for (u32 i = 0; i < order.size(); i++)
      if (order[i] == -1) h = listedBlocks()[i];
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->guestStart, g.b[2]->guestStart);
    EXPECT_EQ(countInEdges(h), 2u);
    EXPECT_EQ(countInEdges(g.b[2]), 2u) << "the pre-header and the back edge";
    EXPECT_EQ(listedBlocks()[std::find(order.begin(), order.end(), 2) - order.begin() - 1], h)
        << "the pre-header stands just before its header";
    EXPECT_EQ(verifierText(kPassPreheaders), "");
  });
}

// A return reached from two calls: its continuation is not certain, the
// return edge goes, and its target becomes an entry.
TEST_F(OrderTest, ReturnWithTwoCallersLosesItsEdge) {
  inUnit([](TranslatorThreadState* s) {
    // 0: bl callee; 1: bl callee; 2: callee: bx lr; 3: after the first call.
    Graph g(4, {}, {{armB(kBase, kBase + 0x80, 14, true)}, {armB(kBase + 0x40, kBase + 0x80, 14, true)}, {kBxLr}, {kAddR3}});
    // The first call's return continues at block 3, as region selection
    // would link it.
    g.b[3]->guestStart = kBase + 4;
    g.edge(0, 2);
    g.edge(1, 2);
    g.edge(2, 3);
    orderRegionBlocks(0, s);
    insertPreheaders(s);
    EXPECT_EQ(g.b[2]->firstOutEdge, 0) << "the return edge is removed";
    EXPECT_TRUE(g.b[3]->entryFlags & kBlockEntry) << "its target can now be entered from outside";
    EXPECT_EQ(s->installRecord.entryCount, 1u);
    EXPECT_EQ(verifierText(kPassPreheaders), "");
  });
}

TEST_F(OrderTest, EdgeRemovalLimits) {
  // A target left without predecessors whose start is an entry already.
  resetProfiles();
  TranslatorThreadState* s = nullptr;
  int step = runUnitStep([&] {
    beginHandUnit();
    s = currentTranslatorState();
    Graph g(2);
    IrEdge* e = g.edge(0, 1);
    addBlockEntry(&s->installRecord, g.b[1]->guestStart);
    removeEdge(e, nullptr);
  });
  ASSERT_EQ(step, kStepLimitEscape);
  EXPECT_EQ(s->abandonReason, (u32)kAbandonEdgeRemovalEntry);
  // A fifth distinct entry.
  step = runUnitStep([&] {
    beginHandUnit();
    s = currentTranslatorState();
    for (u32 i = 0; i < 4; i++) addBlockEntry(&s->installRecord, kBase + 0x1000 * i);
    Graph g(2);
    removeEdge(g.edge(0, 1), nullptr);
  });
  ASSERT_EQ(step, kStepLimitEscape);
  EXPECT_EQ(s->abandonReason, (u32)kAbandonInstall);
  EXPECT_GE(installCodeCounts[kInstallFullEntries], 1u);
}

}  // namespace
