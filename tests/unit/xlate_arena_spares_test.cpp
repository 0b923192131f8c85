// The arena chunks that a TranslatorThreadState keeps between units: the
// runtime heap's chunks stay with the state (at most eight) and come back
// at its next refills, the pool's own chunks go back to the pool, and
// nothing is kept while another fallback serves the pool.
#include "tests/unit/xlate_support.h"

#include <set>

#include "runtime/heap.h"

namespace {

// Takes chunks into the arena until it holds pool chunks and `heap` chunks
// of the runtime heap; returns the heap chunks taken.
std::set<u8*> growPastPool(Arena* a, u32 heap) {
  std::set<u8*> fromHeap;
  while (fromHeap.size() < heap) {
    u8* c = arenaRefill(a, 64, 4);
    if (!isPoolChunk(c)) fromHeap.insert(c);
  }
  return fromHeap;
}

TEST(ArenaSpares, HeapChunksStayWithTheStateAndComeBack) {
  TranslatorThreadState* s = testTranslatorState();
  resetUnit(s);
  arenaChunkFallback = spareOrHeapArenaChunk;
  struct Case {
    const char* what;
    u32 heapChunks;
    u32 kept;
  };
  const Case cases[] = {
      {"one heap chunk", 1, 1},
      {"as many as are kept", 8, 8},
      {"more than are kept", 12, 8},
  };
  for (const Case& c : cases) {
    // Start from no spares: a dry list.
    while (s->spareChunkCount) runtimeFree(spareOrHeapArenaChunk(kArenaChunkSize));
    std::set<u8*> taken = growPastPool(&s->scratchArena, c.heapChunks);
    emptyArena(&s->scratchArena);
    EXPECT_EQ(s->spareChunkCount, c.kept) << c.what;
    EXPECT_FALSE(arenaHasChunks(&s->scratchArena)) << c.what;
    EXPECT_NE(cacheRegion()->arenaPool.head, 0u) << c.what << ": the pool's chunks went back";
    // The next unit's refills past the pool get the kept chunks.
    std::set<u8*> again = growPastPool(&s->nodeArena, c.kept);
    for (u8* chunk : again) EXPECT_TRUE(taken.count(chunk)) << c.what;
    EXPECT_EQ(s->spareChunkCount, 0u) << c.what;
    emptyArena(&s->nodeArena);
  }
  arenaChunkFallback = runtimeAlloc;
  // With another fallback the state keeps nothing more.
  u32 before = s->spareChunkCount;
  growPastPool(&s->scratchArena, 2);
  emptyArena(&s->scratchArena);
  EXPECT_EQ(s->spareChunkCount, before);
}

// An arena outside the calling thread's state gives every chunk back.
TEST(ArenaSpares, ForeignArenaKeepsNothing) {
  TranslatorThreadState* s = testTranslatorState();
  resetUnit(s);
  arenaChunkFallback = spareOrHeapArenaChunk;
  static Arena elsewhere;
  initArena(&elsewhere);
  for (u32 i = 0; i < 6; i++) arenaRefill(&elsewhere, 64, 4);
  u32 before = s->spareChunkCount;
  emptyArena(&elsewhere);
  EXPECT_EQ(s->spareChunkCount, before);
  EXPECT_FALSE(arenaHasChunks(&elsewhere));
  arenaChunkFallback = runtimeAlloc;
}

}  // namespace
