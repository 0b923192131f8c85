// Finding blocks by guest pc: pc 0 (no lock, never in a cache), the rows'
// memos behind mayHaveTranslation, a second translation of a pc
// superseding the first, entries taken out of the middle of a chain, the
// spare entry that one alias may use, the branch-target caches' fill and
// removal rules, and a module made non-cacheable hiding its blocks.
#include "codecache/module_registry.h"
#include "tests/unit/codecache_support.h"

using namespace cc;

// The module registry as this test lets it answer: the module from
// kHiddenStart on is not cacheable once hidden is set.
static bool hidden;
// SetUp does not reset this counter, so a test that reads it has to set it to zero first.
static u32 writtenMarks;
// kP lies 0x4000 below this boundary, so blocks at kP stay visible while hidden is set; the alias
// pcs from kP + 0x20000 up lie above it.
const u32 kHiddenStart = cc::kGuestBase + 0x10000;
static u32 testDroppedModuleCount() { return hidden ? 1 : 0; }
// Besides its answer it reports where that answer may change: kHiddenStart for an address below
// it, 0 when no boundary follows.
static u32 testModuleCacheableAt(u32 address, u32* nextBoundary) {
  if (nextBoundary) *nextBoundary = address < kHiddenStart ? kHiddenStart : 0;
  return !(hidden && address >= kHiddenStart);
}
static void testMarkModuleWritten(u32) { writtenMarks++; }

namespace {

const u32 kP = kGuestBase + 0xC000;

// Builds, installs and publishes a block with one entry that covers 4 guest bytes and leaves
// through one exit to target. With spare set, a second entry that no pc owns yet is added to the
// filled record, before installation fixes the entry count.
CachedBlock* blockAt(u32 pc, u32 target, bool spare = false, bool kind = false) {
  BlockBuilder b;
  b.entry(pc);
  b.exitJump(target);
  b.covers(pc, 4);
  InstallRecord* r = fillInstallRecord(b);
  if (spare) {
    BlockEntry& e = r->entries[r->entryCount];
    // The link word carries the entry's own index above kEntryIndexShift: with one real entry the
    // spare gets index 1, and the count is raised after that.
    e.link = (r->entryCount << kEntryIndexShift) | kEntrySideBit;
    r->entryCount++;
  }
  r->blockKind = kind ? 1 : 0;
  CachedBlock* block = installTranslatedBlock(r);
  // Publishing happens with the block's lock held.
  rtLock(&block->lock);
  publishBlock(block);
  rtUnlock(&block->lock);
  return block;
}

class CodeCacheLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    tb = prepareCodeCache();
    hidden = false;
    // Starting from the empty registry leaves just the three hooks below answering for the test;
    // TearDown puts the empty one back so that later tests in this process do not see them.
    moduleRegistry = kEmptyModuleRegistry;
    moduleRegistry.droppedModuleCount = testDroppedModuleCount;
    moduleRegistry.moduleCacheableAt = testModuleCacheableAt;
    moduleRegistry.markModuleWritten = testMarkModuleWritten;
  }
  void TearDown() override { moduleRegistry = kEmptyModuleRegistry; }
  ThreadBlock* tb;
};

TEST_F(CodeCacheLookup, PcZeroIsNeverFound) {
  BlockHashRow* row = &runtimeState()->blockHash[blockHashRowOf(0)];
  rtLock(&row->lock);  // a lookup of pc 0 takes no lock
  EXPECT_EQ(lookupBlockByPc(0), nullptr);
  rtUnlock(&row->lock);
  EXPECT_EQ(lookupThreadBranchCache(0), 0u) << "set 0 holds pc 16 when empty";
  fillBranchCaches(0, 0x1234);
  EXPECT_EQ(lookupThreadBranchCache(0), 0u) << "pc 0 is not cached";
}

TEST_F(CodeCacheLookup, MemosRememberMisses) {
  // The answer 1 means "not known to be missing": nothing has searched for kP yet, so no memo can
  // rule it out.
  EXPECT_EQ(mayHaveTranslation(kP), 1u);
  EXPECT_EQ(lookupBlockByPc(kP), nullptr);
  EXPECT_EQ(mayHaveTranslation(kP), 0u) << "both rows searched in vain";
  blockAt(kP, kP + 4);
  EXPECT_EQ(mayHaveTranslation(kP), 1u) << "cleared by the insertion";
  EXPECT_NE(lookupBlockByPc(kP), nullptr);
  // Another pc's miss in the same side-hash row overwrites the memo.
  const u32 q = kP + 0x100000;
  EXPECT_EQ(lookupBlockByPc(q), nullptr);
  EXPECT_EQ(mayHaveTranslation(q), 0u);
  // Steps through pcs until one shares both hash rows with q, so that its miss is recorded in the
  // very memos that hold q.
  u32 other = q + 4;
  while (sideHashRowOf(other) != sideHashRowOf(q) || blockHashRowOf(other) != blockHashRowOf(q)) other += 4;
  EXPECT_EQ(lookupBlockByPc(other), nullptr);
  // q still has no translation, but a memo holds a single pc. Losing it costs one more search and
  // never hides a block.
  EXPECT_EQ(mayHaveTranslation(q), 1u);
}

TEST_F(CodeCacheLookup, ASecondTranslationSupersedesTheFirst) {
  // Guest memory matches the exits of the hand-built blocks and ends in a return trap at kP + 4,
  // so a run from kP + 0x40 comes back to the test.
  putGuestWord(kP + 0x40, armBranch(kP + 0x40, kP));
  putGuestWord(kP, armBranch(kP, kP + 4));
  putGuestWord(kP + 4, kArmReturnTrap);
  CachedBlock* old = blockAt(kP, kP + 4);
  CachedBlock* from = blockAt(kP + 0x40, kP);
  runGuestAt(kP + 0x40);  // links from's exit to old
  ASSERT_EQ(exitJumpTarget(from, 0), blockEntries(old)[0].hostAddress);
  fillBranchCaches(kP, blockEntries(old)[0].hostAddress);
  // Publishing a second block for kP has to undo each shortcut to the old one: the linked exit in
  // from and the branch-cache entries filled above.
  CachedBlock* fresh = blockAt(kP, kP + 4);
  EXPECT_EQ(lookupBlockByPc(kP), &blockEntries(fresh)[0]);
  EXPECT_TRUE(old->exitsAndFlags & kBlockSupersededBit);
  EXPECT_EQ(exitJumpTarget(from, 0), exitStubForSlotNumber(0));
  // The exit falls back to its stub but keeps its guest target, which is what lets the next run
  // link it again.
  EXPECT_EQ(blockExits(from)[0].target, kP);
  EXPECT_EQ(lookupThreadBranchCache(kP), 0u) << "the thread's way redirected, the global one emptied";
  // The thread's way keeps its place and gets the run loop's exit as host address. The lookup
  // above counts such a way as a miss.
  BranchCacheWay* way = tb->area.branchCache[(kP >> 2) & (kThreadBranchSets - 1)];
  EXPECT_EQ(way[0].hostAddress, helperAddressOf(exitToRunLoop));
  runGuestAt(kP + 0x40);  // and the exit links to the new block
  EXPECT_EQ(exitJumpTarget(from, 0), blockEntries(fresh)[0].hostAddress);
}

TEST_F(CodeCacheLookup, EntriesLeaveTheMiddleOfAChain) {
  // Collects two more pcs from kP's hash row, so that all three blocks hang on one chain and b[1]
  // has a neighbour on either side, whichever end new entries join.
  u32 pcs[3] = {kP, 0, 0};
  for (u32 i = 1, pc = kP + 4; i < 3; pc += 4)
    if (blockHashRowOf(pc) == blockHashRowOf(kP)) pcs[i++] = pc;
  CachedBlock* b[3];
  for (int i = 0; i < 3; i++) b[i] = blockAt(pcs[i], pcs[i] + 2);
  rtLock(&b[1]->lock);
  removeBlock(b[1]);
  EXPECT_EQ(lookupBlockByPc(pcs[1]), nullptr);
  EXPECT_EQ(lookupBlockByPc(pcs[0]), &blockEntries(b[0])[0]);
  EXPECT_EQ(lookupBlockByPc(pcs[2]), &blockEntries(b[2])[0]);
  // Three answers are told apart in this test: 2 for a plain block, 1 for one with the block-kind
  // flag, 0 for no translation.
  EXPECT_EQ(lookupBlockForTranslator(pcs[0]), 2u);
  CachedBlock* k = blockAt(kP + 0x80, kP + 0x84, false, true);
  EXPECT_EQ(lookupBlockForTranslator(kP + 0x80), 1u) << "the block-kind flag";
  EXPECT_EQ(lookupBlockForTranslator(pcs[1]), 0u);
  (void)k;
}

TEST_F(CodeCacheLookup, OneAliasPerBlock) {
  CachedBlock* a = blockAt(kP, kP + 4, true);
  EXPECT_EQ(blockEntryCount(a), 2u);
  EXPECT_EQ(blockEntries(a)[1].hostAddress, 0u) << "the spare";
  // The alias takes over the spare entry and copies the host address of entry 0, so both pcs lead
  // to the same code.
  addBlockAlias(kP, kP + 0x20000);
  BlockEntry* alias = lookupBlockByPc(kP + 0x20000);
  ASSERT_EQ(alias, &blockEntries(a)[1]);
  EXPECT_EQ(alias->hostAddress, blockEntries(a)[0].hostAddress);
  EXPECT_TRUE(alias->link & kEntrySideBit);
  // addBlockAlias gives no sign that it did nothing; a failed lookup of the new pc is how the
  // refusals below show.
  addBlockAlias(kP, kP + 0x30000);
  EXPECT_EQ(lookupBlockByPc(kP + 0x30000), nullptr) << "its spare is used";
  CachedBlock* none = blockAt(kP + 0x100, kP + 0x104);
  addBlockAlias(kP + 0x100, kP + 0x40000);
  EXPECT_EQ(lookupBlockByPc(kP + 0x40000), nullptr) << "a block without a spare";
  addBlockAlias(kP + 0x200, kP + 0x50000);
  EXPECT_EQ(lookupBlockByPc(kP + 0x50000), nullptr) << "no translation to alias";
  (void)none;
}

TEST_F(CodeCacheLookup, BranchCacheFillAndRemoval) {
  // 0x800 >> 2 is 512, which the mask 511 drops, so p and q compete for the same set.
  const u32 p = kP, q = kP + 0x800;  // one thread set, one global set
  ASSERT_EQ((p >> 2) & 511, (q >> 2) & 511);
  fillBranchCaches(p, 0x1000);
  fillBranchCaches(q, 0x2000);
  BranchCacheWay* mine = tb->area.branchCache[(p >> 2) & 511];
  // A fill goes to way 0 and pushes the previous one down, so the newest pc is compared first.
  EXPECT_EQ(mine[0].guestPc, q);
  EXPECT_EQ(mine[1].guestPc, p) << "the old way 0 moved to way 1";
  EXPECT_EQ(lookupThreadBranchCache(p), 0x1000u);
  // A redirected way counts as empty; the global cache still has the pc.
  mine[1].hostAddress = helperAddressOf(exitToRunLoop);
  EXPECT_EQ(lookupThreadBranchCache(p), 0x1000u);
  EXPECT_EQ(mine[0].guestPc, p) << "the global hit went to way 0";
  // A hand-made entry with no block behind it: the removal needs nothing but its pc and host
  // address.
  BlockEntry e = {0, p, 0x1000};
  removeEntryFromBranchCaches(&e);
  EXPECT_EQ(lookupThreadBranchCache(p), 0u);
  EXPECT_EQ(lookupThreadBranchCache(q), 0x2000u);
  clearAllBranchCaches();
  EXPECT_EQ(lookupThreadBranchCache(q), 0u);
  // pc 0 indexes set 0, so a zeroed way there would match it. The marker, pc 16, indexes set 4 and
  // cannot match a pc looked up in set 0.
  EXPECT_EQ(tb->area.branchCache[0][0].guestPc, (u32)kEmptyBranchPc);
  EXPECT_EQ(globalBranchCache[0][1].guestPc, (u32)kEmptyBranchPc);
}

TEST_F(CodeCacheLookup, NonCacheableModuleHidesItsBlocks) {
  writtenMarks = 0;
  blockAt(kHiddenStart + 0x40, kHiddenStart + 0x44);
  blockAt(kP, kP + 4);
  hidden = true;
  // The block stays installed and the lookup refuses it because of its module, which is why it is
  // found again once hidden is cleared.
  EXPECT_EQ(lookupBlockByPc(kHiddenStart + 0x40), nullptr);
  EXPECT_NE(lookupBlockByPc(kP), nullptr);
  // The two blocks made before hidden was set left no mark, so the count of 1 comes from this
  // installation alone.
  blockAt(kHiddenStart + 0x80, kHiddenStart + 0x84);
  EXPECT_EQ(writtenMarks, 1u) << "a translation made for a non-cacheable module";
  hidden = false;
  EXPECT_NE(lookupBlockByPc(kHiddenStart + 0x40), nullptr);
}

}  // namespace
