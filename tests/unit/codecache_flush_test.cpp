// Making room in the code cache, with a time-stamp counter of the test's
// own: which full code chunks the first phase reclaims (age, freed and
// superseded against live code, pinned blocks), the second phase, the
// thresholds of a flush (nothing to do above 5 free chunks, a reset asked
// for when it ends at 5 or fewer), a forced flush that stops forcing after
// 2,000,000 cycles, and the reset (nothing while a block is pinned; carried
// out by the run loop of the thread that asked for it).
#include "codecache/flush_reset.h"
#include "tests/unit/codecache_support.h"

using namespace cc;

namespace {

u64 fakeNow, fakeStep;
u64 fakeClock() {
  u64 t = fakeNow;
  fakeNow += fakeStep;
  return t;
}

const u32 kBase = kGuestBase + 0x8000;
u32 nextPc;

// A block whose code takes a third of a chunk: three fill a code chunk.
CachedBlock* bigBlock() {
  BlockBuilder b;
  u32 pc = nextPc;
  nextPc += 0x80;
  b.entry(pc);
  for (u32 i = 0; i < 5000; i++) b.byte(0x90);
  b.jumpTo(helperAddressOf(exitGuestReturned));
  b.covers(pc, 4);
  return installBuiltBlock(b);
}

u32 chunkOfBlock(CachedBlock* b) { return chunkOfAddress(((CodeAllocation*)(uptr)b->codeAllocation)->codeAddress); }

u32 fullChunkCount() {
  CodeCacheRegion* r = cacheRegion();
  u32 n = 0;
  for (u32 l = r->fullCodeChunks.next; l != (u32)(uptr)&r->fullCodeChunks; l = ((ChunkLink*)(uptr)l)->next) n++;
  return n;
}

enum BlockState { kLive, kFreed, kSuperseded, kPinned };

// A full code chunk of three blocks in the given states, stamped now; the
// next block starts another chunk.
struct Chunk {
  CachedBlock* blocks[3];
  u32 chunk;
};
Chunk fullChunk(BlockState a, BlockState b, BlockState c) {
  Chunk k;
  BlockState states[3] = {a, b, c};
  u32 pcs[3];
  for (int i = 0; i < 3; i++) {
    pcs[i] = nextPc;
    k.blocks[i] = bigBlock();
  }
  k.chunk = chunkOfBlock(k.blocks[0]);
  EXPECT_EQ(chunkOfBlock(k.blocks[2]), k.chunk);
  for (int i = 0; i < 3; i++) {
    CachedBlock* blk = k.blocks[i];
    if (states[i] == kFreed) {
      rtLock(&blk->lock);
      removeBlock(blk);
      k.blocks[i] = nullptr;
    } else if (states[i] == kSuperseded) {
      blk->exitsAndFlags |= kBlockSupersededBit;
    } else if (states[i] == kPinned) {
      pinBlock(blk);
    }
    (void)pcs;
  }
  return k;
}

class CodeCacheFlush : public ::testing::Test {
 protected:
  void SetUp() override {
    readTimeStamp = fakeClock;
    fakeNow = 1000;
    fakeStep = 0;
    tb = prepareCodeCache();
    nextPc = kBase;
  }
  void TearDown() override {
    enableCodeCacheReset();
    readTimeStamp = hardwareTimeStamp;
    GlobalStopLock = 0;
  }
  // Starts another code chunk so that the last full one is on the list.
  void closeChunk() { bigBlock(), bigBlock(), bigBlock(); }
  ThreadBlock* tb;
};

TEST_F(CodeCacheFlush, FirstPhaseTakesOldChunksWithAsMuchDeadCodeAsLive) {
  const struct {
    const char* name;
    u64 age;
    BlockState a, b, c;
    bool reclaimed;
  } rows[] = {
      {"dead but young", 19999999999ull, kFreed, kFreed, kFreed, false},
      {"old, dead", 20000000000ull, kFreed, kFreed, kFreed, true},
      {"old, one live against two freed", 30000000000ull, kLive, kFreed, kFreed, true},
      {"old, freed and superseded against one live", 30000000000ull, kLive, kFreed, kSuperseded, true},
      {"old, two live against one superseded", 30000000000ull, kLive, kLive, kSuperseded, false},
      {"old, all live", 30000000000ull, kLive, kLive, kLive, false},
      {"old, a pinned block", 30000000000ull, kPinned, kFreed, kFreed, false},
  };
  for (auto& r : rows) {
    prepareCodeCache();
    enableCodeCacheReset();
    fakeNow = 1000;
    Chunk k = fullChunk(r.a, r.b, r.c);
    fakeNow = 1000 + r.age;  // the new chunk's stamp is younger: only k may go
    closeChunk();
    fakeNow = 1000 + r.age;
    u32 freeBefore = freeChunkCount();
    EXPECT_EQ(reclaimStaleChunk(), r.reclaimed ? 1u : 0u) << r.name;
    EXPECT_EQ(freeChunkCount(), freeBefore + (r.reclaimed ? 1 : 0)) << r.name;
    for (CachedBlock* b : k.blocks)
      if (b) EXPECT_EQ(poolSlotOf((u32)(uptr)b) == 0, r.reclaimed) << r.name << ": a block of the chunk";
  }
}

TEST_F(CodeCacheFlush, SecondPhaseTakesAnyChunkWithoutAPinnedBlock) {
  Chunk pinned = fullChunk(kPinned, kLive, kLive);
  Chunk live = fullChunk(kLive, kLive, kLive);
  closeChunk();  // (the last of these stays current)
  EXPECT_EQ(fullChunkCount(), 2u);
  EXPECT_EQ(reclaimAnyChunk(), 1u);
  EXPECT_EQ(poolSlotOf((u32)(uptr)live.blocks[0]), 0u);
  EXPECT_NE(lookupBlockByPc(blockEntries(pinned.blocks[0])[0].guestPc), nullptr);
  EXPECT_EQ(reclaimAnyChunk(), 0u) << "only the pinned chunk is left";
  EXPECT_EQ(fullChunkCount(), 1u);
  for (CachedBlock* b : pinned.blocks) EXPECT_EQ(poolSlotOf((u32)(uptr)b), (u32)(uptr)b);
}

TEST_F(CodeCacheFlush, NothingToDoAboveFiveFreeChunks) {
  Chunk k = fullChunk(kFreed, kFreed, kFreed);
  closeChunk();
  fakeNow += 100000000000ull;
  ASSERT_GT(freeChunkCount(), 5u);
  u32 counter = CodeChangeCounter;
  flushCodeCache(0);
  EXPECT_EQ(CodeChangeCounter, counter) << "the world was not stopped";
  EXPECT_EQ(chunkTrailer(k.chunk)->owner, (u32)(uptr)&cacheRegion()->codeOwner) << "nothing reclaimed";
}

TEST_F(CodeCacheFlush, FewFreeChunksFlushAndAskForAReset) {
  Chunk stale = fullChunk(kFreed, kFreed, kLive);
  Chunk pinned = fullChunk(kPinned, kLive, kLive);
  closeChunk();
  fakeNow += 100000000000ull;
  while (freeChunkCount() > 4) ASSERT_NE(allocChunk(), 0u);  // someone else's chunks
  u32 counter = CodeChangeCounter;
  flushCodeCache(0);
  EXPECT_EQ(CodeChangeCounter, counter + 1);
  EXPECT_EQ(poolSlotOf((u32)(uptr)stale.blocks[2]), 0u);
  EXPECT_NE(poolSlotOf((u32)(uptr)pinned.blocks[1]), 0u) << "pinned chunks stay";
  // One chunk came back, which leaves too few: the flush took the reset
  // stop, and the reset waits while a block is pinned.
  EXPECT_LE(freeChunkCount(), 5u);
  EXPECT_EQ(currentStopMode(), (u32)kStopResetPending);
  EXPECT_EQ(ownsGlobalStop(), 1u);
  resetCodeCache();
  EXPECT_NE(lookupBlockByPc(blockEntries(pinned.blocks[1])[0].guestPc), nullptr);
  unpinBlock(pinned.blocks[0]);
  // The owner's next pass through the run loop resets.
  putGuestWord(kGuestBase, kArmReturnTrap);
  runGuestAt(kGuestBase);
  EXPECT_EQ(GlobalStopLock, 0u);
  EXPECT_EQ(CodeChangeCounter, counter + 2);
  EXPECT_EQ(lookupBlockByPc(blockEntries(pinned.blocks[1])[0].guestPc), nullptr);
  // As after start-up: every chunk free but the three current ones, each
  // placement class with a fresh chunk.
  CodeCacheRegion* r = cacheRegion();
  EXPECT_EQ(freeChunkCount(), r->chunksFit - 3);
  for (u32 c = 0; c < kPlacementClasses; c++) {
    u32 chunk = r->currentCodeChunk[c];
    EXPECT_EQ(chunkTrailer(chunk)->word1, chunk) << "class " << c << ": nothing allocated yet";
  }
  EXPECT_EQ(fullChunkCount(), 0u);
}

TEST_F(CodeCacheFlush, ForcedFlushStopsForcingAfterTwoMillionCycles) {
  for (u64 step : {1000000ull, 0ull}) {
    prepareCodeCache();
    fakeNow = 1000;
    for (int i = 0; i < 5; i++) fullChunk(kFreed, kFreed, kFreed);
    closeChunk();
    fakeNow += 100000000000ull;
    fakeStep = step;
    ASSERT_GE(freeChunkCount(), 100u);
    u32 before = fullChunkCount();
    flushCodeCache(1);
    fakeStep = 0;
    // One million cycles a reading: two chunks, then the force is off and
    // 100 chunks are free; a clock that stands still forces through all.
    EXPECT_EQ(before - fullChunkCount(), step ? 2u : 5u) << "step " << step;
  }
}

}  // namespace
