// The guest library region's buddy allocator: the blocks of a fresh map,
// allocation (an exact fit first, else the lowest larger block, split down),
// freeing with merges, the lookups of the loader (out-of-map indexes and
// addresses included), the module registry lock while the persistent cache
// is on, and the check of a restored state against the restored modules.
// Every map under test ends at a page without access, so that a look past
// its 320 entries faults.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>

#include <string>
#include <vector>

#include "bridge/native/library_region.h"
#include "runtime/bridge_hooks.h"
#include "runtime/locks.h"
#include "runtime/startup.h"
#include "tests/unit/test_support.h"

namespace {

constexpr u32 kMiB = 0x100000;
constexpr u32 kKiB = 0x400;
constexpr u32 kRegionBase = 0x4000000;
constexpr u32 kMapBytes = kLibraryBlockCount * 4;

// A map of 320 entries right below a page without access.
u32* guardedMap() {
  static u32* map = nullptr;
  if (!map) {
    u8* p = (u8*)mmap(nullptr, 0x2000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mprotect(p + 0x1000, 0x1000, PROT_NONE);
    map = (u32*)(p + 0x1000 - kMapBytes);
  }
  return map;
}

LibraryRegionAllocator freshAllocator(u32 highestOrder = 0) {
  LibraryRegionAllocator a = {kRegionBase, 0x14000000, kLibraryBlockSize, highestOrder, 0, kLibraryBlockCount,
                              (u32)(uptr)guardedMap()};
  initBuddyAllocator(&a);
  return a;
}

// The blocks that a scan visits: "index/order" each, "*" when in use.
std::string blocksOf(const LibraryRegionAllocator& a) {
  const u32* map = (const u32*)(uptr)a.map;
  std::string s;
  for (u32 i = 0; i < a.blockCount; i += 1u << ((map[i] & 0xFF) >> 1)) {
    if (!s.empty()) s += ' ';
    s += std::to_string(i) + "/" + std::to_string((map[i] & 0xFF) >> 1) + (map[i] & 1 ? "*" : "");
  }
  return s;
}

const char* const kFreshBlocks = "0/8 256/6";
// Block 0 split down to order 0 for one block.
const char* const kSplitForOneBlock = "0/0* 1/0 2/1 4/2 8/3 16/4 32/5 64/6 128/7 256/6";

TEST(LibraryRegion, FreshMapHasBlocksOf256And64MiB) {
  LibraryRegionAllocator a = freshAllocator();
  EXPECT_EQ(blocksOf(a), kFreshBlocks);
  EXPECT_EQ(a.highestOrder, 9u);
  EXPECT_EQ(a.bytesInUse, 0u);
  const u32* map = (const u32*)(uptr)a.map;
  for (u32 i = 0; i < kLibraryBlockCount; i++)
    EXPECT_EQ(map[i], i == 0 ? 16u : i == 256 ? 12u : 0u) << "entry " << i;
  // A smaller highest order already there is kept; a larger one is not.
  EXPECT_EQ(freshAllocator(3).highestOrder, 3u);
  EXPECT_EQ(freshAllocator(12).highestOrder, 9u);
}

TEST(LibraryRegion, EdgeCasesOfAllocationAndFree) {
  LibraryRegionAllocator a = freshAllocator();
  EXPECT_EQ(buddyAlloc(&a, 300 * kKiB), 0);
  EXPECT_EQ(blocksOf(a), kSplitForOneBlock);
  EXPECT_EQ(buddyAlloc(&a, kMiB), 1);
  EXPECT_EQ(a.bytesInUse, 2 * kMiB);
  // Freeing the only two order-0 blocks merges everything back.
  EXPECT_EQ(buddyFree(&a, 0), 0u);
  EXPECT_EQ(buddyFree(&a, 1), 0u);
  EXPECT_EQ(blocksOf(a), kFreshBlocks);
  EXPECT_EQ(a.bytesInUse, 0u);

  EXPECT_EQ(buddyAlloc(&a, 65 * kMiB), 0);
  EXPECT_EQ(blocksOf(a), "0/7* 128/7 256/6");
  EXPECT_EQ(buddyAlloc(&a, 257 * kMiB), -1);
  EXPECT_EQ(buddyFree(&a, 0), 0u);

  // Block 256 of order 6: its buddy would be entry 320, past the map (the
  // guard page faults on a look at it).
  EXPECT_EQ(buddyAlloc(&a, 64 * kMiB), 256);
  EXPECT_EQ(buddyFree(&a, 256), 0u);
  EXPECT_EQ(blocksOf(a), kFreshBlocks);
  EXPECT_EQ(a.bytesInUse, 0u);
}

// A sequence of allocations (size, expected index) and frees (index) from a
// fresh map, with the blocks and the bytes in use it leaves.
struct Step {
  bool alloc;
  u32 value;     // size to allocate, or index to free
  s32 expected;  // the index buddyAlloc returns
};
VM_INLINE Step take(u32 size, s32 expected) { return {true, size, expected}; }
VM_INLINE Step give(s32 index) { return {false, (u32)index, 0}; }

TEST(LibraryRegion, SequencesOfAllocationsAndFrees) {
  const struct {
    const char* what;
    std::vector<Step> steps;
    const char* blocks;
    u32 bytesInUse;
  } cases[] = {
      {"a size of 0 takes one block", {take(0, 0)}, kSplitForOneBlock, kMiB},
      {"one byte over 1 MiB needs two blocks", {take(kMiB + 1, 0)},
       "0/1* 2/1 4/2 8/3 16/4 32/5 64/6 128/7 256/6", 2 * kMiB},
      {"an exact fit goes before splitting an earlier larger block", {take(64 * kMiB, 256)}, "0/8 256/6*",
       64 * kMiB},
      {"without an exact fit the lowest larger block is split, not the smallest one",
       {take(64 * kMiB, 256), take(128 * kMiB, 0), give(256), take(kMiB, 128)},
       "0/7* 128/0* 129/0 130/1 132/2 136/3 144/4 160/5 192/6 256/6", 129 * kMiB},
      {"an exact fit above the lowest larger block goes first",
       {take(128 * kMiB, 0), take(64 * kMiB, 256), take(64 * kMiB, 128), give(0), give(256),
        take(64 * kMiB, 192)},
       "0/7 128/6* 192/6* 256/6", 128 * kMiB},
      {"among free blocks of one order the first is split",
       {take(4 * kMiB, 0), take(4 * kMiB, 4), take(4 * kMiB, 8), take(4 * kMiB, 12), give(0), give(8),
        take(kMiB, 0)},
       "0/0* 1/0 2/1 4/2* 8/2 12/2* 16/4 32/5 64/6 128/7 256/6", 9 * kMiB},
      {"a free block beside one in use stays unmerged", {take(kMiB, 0), take(kMiB, 1), give(0)},
       "0/0 1/0* 2/1 4/2 8/3 16/4 32/5 64/6 128/7 256/6", kMiB},
      {"frees in either order merge back",
       {take(kMiB, 0), take(2 * kMiB, 2), take(kMiB, 1), give(2), give(0), give(1)}, kFreshBlocks, 0},
      {"bytes in use drop by the freed block, not the merged one",
       {take(kMiB, 0), take(4 * kMiB, 4), give(0)}, "0/2 4/2* 8/3 16/4 32/5 64/6 128/7 256/6", 4 * kMiB},
      {"the whole region, then nothing",
       {take(256 * kMiB, 0), take(64 * kMiB, 256), take(0, -1), take(kMiB, -1)}, "0/8* 256/6*", 320 * kMiB},
      {"no block of more than 256 MiB, nor a size past the highest order",
       {take(256 * kMiB + 1, -1), take(0xFFFFFFFF, -1)}, kFreshBlocks, 0},
      {"a freed block is reused first", {take(kMiB, 0), take(kMiB, 1), give(0), take(300 * kKiB, 0)},
       "0/0* 1/0* 2/1 4/2 8/3 16/4 32/5 64/6 128/7 256/6", 2 * kMiB},
      {"a second free of a block changes nothing", {take(kMiB, 0), take(kMiB, 1), give(0), give(0)},
       "0/0 1/0* 2/1 4/2 8/3 16/4 32/5 64/6 128/7 256/6", kMiB},
      {"a free of a block never handed out changes nothing", {take(kMiB, 0), give(1), give(2)},
       kSplitForOneBlock, kMiB},
      {"indexes outside the map change nothing", {take(kMiB, 0), give(-1), give(320), give(0x40000000)},
       kSplitForOneBlock, kMiB},
  };
  for (const auto& c : cases) {
    LibraryRegionAllocator a = freshAllocator();
    for (size_t i = 0; i < c.steps.size(); i++) {
      const Step& s = c.steps[i];
      if (s.alloc)
        EXPECT_EQ(buddyAlloc(&a, s.value), s.expected) << c.what << ", step " << i;
      else
        EXPECT_EQ(buddyFree(&a, (s32)s.value), 0u) << c.what << ", step " << i;
    }
    EXPECT_EQ(blocksOf(a), c.blocks) << c.what;
    EXPECT_EQ(a.bytesInUse, c.bytesInUse) << c.what;
  }
}

TEST(LibraryRegion, SmallerHighestOrderLimitsRequests) {
  LibraryRegionAllocator a = freshAllocator(3);
  EXPECT_EQ(buddyAlloc(&a, 16 * kMiB), -1) << "order 4";
  EXPECT_EQ(buddyAlloc(&a, 8 * kMiB), 0) << "order 3, split from the 256 MiB block";
  EXPECT_EQ(blocksOf(a), "0/3* 8/3 16/4 32/5 64/6 128/7 256/6");
  LibraryRegionAllocator empty = freshAllocator();
  empty.blockCount = 0;
  EXPECT_EQ(buddyAlloc(&empty, kMiB), -1) << "no blocks";
}

TEST(LibraryRegion, BlockLookups) {
  LibraryRegionAllocator a = freshAllocator();
  ASSERT_EQ(buddyAlloc(&a, 300 * kKiB), 0);
  ASSERT_EQ(buddyAlloc(&a, 65 * kMiB), 128);
  EXPECT_EQ(buddyBlockAddress(&a, 0), kRegionBase);
  EXPECT_EQ(buddyBlockAddress(&a, 128), kRegionBase + 128 * kMiB);
  const struct {
    s32 index;
    u32 size;
  } sizes[] = {{0, kMiB}, {1, kMiB}, {2, 2 * kMiB}, {128, 128 * kMiB}, {256, 64 * kMiB},
               {-1, 0},   {320, 0},  {1000000, 0}};
  for (const auto& s : sizes) EXPECT_EQ(buddyBlockSize(&a, s.index), s.size) << "index " << s.index;

  const struct {
    u32 address, size, result, blockSize;
  } at[] = {
      {kRegionBase, 300 * kKiB, 1, kMiB},
      {kRegionBase + 0x1234, kMiB, 1, kMiB},            // anywhere in the block
      {kRegionBase, 2 * kMiB, 0, kMiB},                 // another order
      {kRegionBase + kMiB, kMiB, 0, kMiB},              // a free block
      {kRegionBase + 128 * kMiB, 65 * kMiB, 1, 128 * kMiB},
      {kRegionBase + 128 * kMiB, 128 * kMiB, 1, 128 * kMiB},
      {kRegionBase + 128 * kMiB, 64 * kMiB, 0, 128 * kMiB},
      {kRegionBase - 1, kMiB, 0, 0},                    // below the region
      {kRegionBase + 320 * kMiB, kMiB, 0, 0},           // above it
      {0xFFFFF000, kMiB, 0, 0},
      {kRegionBase, 512 * kMiB + 1, 0, 0},              // past the highest order
  };
  for (const auto& c : at) {
    u32 blockSize = 0xDEAD;
    EXPECT_EQ(buddyBlockAt(&a, c.address, c.size, &blockSize), c.result) << std::hex << c.address << " " << c.size;
    EXPECT_EQ(blockSize, c.blockSize) << std::hex << c.address << " " << c.size;
  }
}

// buddyAlloc on another thread while this one holds the module registry's
// lock: whether it finished within the wait.
struct AllocRun {
  LibraryRegionAllocator* a;
  volatile s32 result;
  volatile u32 done;
};
void* allocOnThread(void* p) {
  AllocRun* r = (AllocRun*)p;
  r->result = buddyAlloc(r->a, kMiB);
  __atomic_store_n(&r->done, 1, __ATOMIC_SEQ_CST);
  return nullptr;
}
bool doneWithin(AllocRun* r, u32 ms) {
  for (u32 i = 0; i < ms; i++) {
    if (__atomic_load_n(&r->done, __ATOMIC_SEQ_CST)) return true;
    timespec t = {0, 1000000};
    nanosleep(&t, nullptr);
  }
  return __atomic_load_n(&r->done, __ATOMIC_SEQ_CST);
}

TEST(LibraryRegion, ModuleRegistryLockOnlyWithThePersistentCache) {
  testRuntimeInit();
  LockWord* lock = translatorLock(kLockModuleRegistry);
  u32 savedEnabled = persistentCacheEnabled;
  for (u32 enabled : {0u, 1u}) {
    LibraryRegionAllocator a = freshAllocator();
    persistentCacheEnabled = enabled;
    rtLock(lock);
    AllocRun run = {&a, -2, 0};
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, nullptr, allocOnThread, &run), 0);
    if (enabled) {
      EXPECT_FALSE(doneWithin(&run, 100)) << "waits for the lock";
      rtUnlock(lock);
      EXPECT_TRUE(doneWithin(&run, 5000));
    } else {
      EXPECT_TRUE(doneWithin(&run, 5000)) << "takes no lock";
      rtUnlock(lock);
    }
    pthread_join(t, nullptr);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(buddyFree(&a, 0), 0u);
    EXPECT_EQ(*lock, 0u) << "released";
    EXPECT_EQ(blocksOf(a), kFreshBlocks);
  }
  persistentCacheEnabled = savedEnabled;
}

// The restored modules that the allocator's check walks: ids 1..n.
struct Module {
  u32 start, imageSize;
};
std::vector<Module> restoredModules;
u32 cacheWasLoaded;
u32 testCacheLoaded() { return cacheWasLoaded; }
u32 testNextModule(u32 m) { return m < restoredModules.size() ? m + 1 : 0; }
void testModuleRange(u32 m, u32* start, u32* imageSize) {
  *start = restoredModules[m - 1].start;
  *imageSize = restoredModules[m - 1].imageSize;
}

class RestoredLibraryRegion : public ::testing::Test {
 protected:
  void SetUp() override {
    testRuntimeInit();
    savedBase = GuestLibraryRegion.base;
    GuestLibraryRegion.base = kRegionBase;
    libraryModuleSource = {testCacheLoaded, testNextModule, testModuleRange};
    cacheWasLoaded = 0;
    restoredModules.clear();
    ReuseLibraryPlacement = 1;
  }
  void TearDown() override {
    libraryModuleSource = kNoLibraryModules;
    GuestLibraryRegion.base = savedBase;
    cacheWasLoaded = 0;
    restoredModules.clear();
    ReuseLibraryPlacement = 1;
    initLibraryRegionAllocator();
  }
  u32 savedBase = 0;
};

TEST_F(RestoredLibraryRegion, PlacedInTheRuntimeStateRecord) {
  initLibraryRegionAllocator();
  LibraryRegionAllocator* a = libraryRegionAllocator;
  ASSERT_EQ((u32)(uptr)a, runtimeStateRecord + 220300);
  EXPECT_EQ(a->map, runtimeStateRecord + 219020);
  EXPECT_EQ(a->regionBase, kRegionBase);
  EXPECT_EQ(a->regionSize, 0x14000000u);
  EXPECT_EQ(a->blockSize, kMiB);
  EXPECT_EQ(a->blockCount, 320u);
  EXPECT_EQ(a->highestOrder, 9u);
  EXPECT_EQ(blocksOf(*a), kFreshBlocks);
  EXPECT_EQ(ReuseLibraryPlacement, 1u);
  // Without a restored cache the state starts afresh and the placement
  // word keeps its value, 0 included.
  buddyAlloc(a, kMiB);
  ReuseLibraryPlacement = 0;
  initLibraryRegionAllocator();
  EXPECT_EQ(blocksOf(*a), kFreshBlocks);
  EXPECT_EQ(a->bytesInUse, 0u);
  EXPECT_EQ(ReuseLibraryPlacement, 0u);
}

TEST_F(RestoredLibraryRegion, KeptOnlyWhenItAgreesWithTheModules) {
  // The state that a previous run left: three libraries placed.
  const char* const placed = "0/0* 1/0 2/1 4/2* 8/3 16/4 32/5 64/6 128/7* 256/6";
  const u32 inUse = (1 + 4 + 128) * kMiB;
  const std::vector<Module> modules = {
      {kRegionBase, 300 * kKiB}, {kRegionBase + 128 * kMiB, 65 * kMiB}, {kRegionBase + 4 * kMiB, 3 * kMiB}};
  const struct {
    const char* what;
    void (*change)(LibraryRegionAllocator* a, std::vector<Module>& m);
    bool kept;
  } cases[] = {
      {"consistent", [](LibraryRegionAllocator*, std::vector<Module>&) {}, true},
      {"bytes in use one block more",
       [](LibraryRegionAllocator* a, std::vector<Module>&) { a->bytesInUse += kMiB; }, false},
      {"bytes in use one block less",
       [](LibraryRegionAllocator* a, std::vector<Module>&) { a->bytesInUse -= kMiB; }, false},
      {"bytes in use beyond the region",
       [](LibraryRegionAllocator* a, std::vector<Module>&) { a->bytesInUse = 0x20000000; }, false},
      {"a module below the region",
       [](LibraryRegionAllocator*, std::vector<Module>& m) { m[1].start = kRegionBase - kMiB; }, false},
      {"a module past the region",
       [](LibraryRegionAllocator*, std::vector<Module>& m) { m[1].start = kRegionBase + 320 * kMiB; }, false},
      {"a module on a free block",
       [](LibraryRegionAllocator*, std::vector<Module>& m) { m[2].start = kRegionBase + 8 * kMiB; }, false},
      {"a module whose image needs another order",
       [](LibraryRegionAllocator*, std::vector<Module>& m) { m[2].imageSize = 5 * kMiB; }, false},
      {"a module missing", [](LibraryRegionAllocator*, std::vector<Module>& m) { m.pop_back(); }, false},
      {"one block counted for two modules",
       [](LibraryRegionAllocator* a, std::vector<Module>& m) {
         m.push_back(m[0]);
         a->bytesInUse += kMiB;
       },
       false},
      {"an order byte of 127 in a stale entry",
       [](LibraryRegionAllocator* a, std::vector<Module>&) { ((u32*)(uptr)a->map)[300] = 127 * 2; }, false},
      {"an order byte of 127 on a block in use",
       [](LibraryRegionAllocator* a, std::vector<Module>&) { ((u32*)(uptr)a->map)[4] = 127 * 2 + 1; }, false},
      {"an order of 10",
       [](LibraryRegionAllocator* a, std::vector<Module>&) { ((u32*)(uptr)a->map)[8] = 10 * 2; }, false},
      {"an entry with bits above its low byte",
       [](LibraryRegionAllocator* a, std::vector<Module>&) { ((u32*)(uptr)a->map)[8] |= 0x100; }, false},
      {"a block reaching past the map",
       [](LibraryRegionAllocator* a, std::vector<Module>&) { ((u32*)(uptr)a->map)[256] = 7 * 2; }, false},
      {"a highest order of 10",
       [](LibraryRegionAllocator* a, std::vector<Module>&) { a->highestOrder = 10; }, false},
      {"a highest order of 0xFFFFFFFF",
       [](LibraryRegionAllocator* a, std::vector<Module>&) { a->highestOrder = 0xFFFFFFFF; }, false},
      {"the region placed elsewhere this time",
       [](LibraryRegionAllocator*, std::vector<Module>&) { GuestLibraryRegion.base = kRegionBase + 320 * kMiB; },
       false},
  };
  for (const auto& c : cases) {
    // The previous run, on a fresh state.
    GuestLibraryRegion.base = kRegionBase;
    cacheWasLoaded = 0;
    initLibraryRegionAllocator();
    LibraryRegionAllocator* a = libraryRegionAllocator;
    ASSERT_EQ(buddyAlloc(a, 300 * kKiB), 0);
    ASSERT_EQ(buddyAlloc(a, 65 * kMiB), 128);
    ASSERT_EQ(buddyAlloc(a, 3 * kMiB), 4);
    ASSERT_EQ(blocksOf(*a), placed);
    ASSERT_EQ(a->bytesInUse, inUse);
    // This run: the record restored (as it is in memory), then changed;
    // the words that start-up writes anew are scrambled.
    restoredModules = modules;
    c.change(a, restoredModules);
    a->regionBase = 0x1000;
    a->regionSize = 1;
    a->blockSize = 0;
    a->blockCount = 0xFFFF;
    a->map = 0;
    cacheWasLoaded = 1;
    ReuseLibraryPlacement = 1;
    initLibraryRegionAllocator();
    EXPECT_EQ(libraryRegionAllocator, a) << c.what;
    EXPECT_EQ(a->highestOrder, 9u) << c.what;
    if (c.kept) {
      EXPECT_EQ(blocksOf(*a), placed) << c.what;
      EXPECT_EQ(a->bytesInUse, inUse) << c.what;
      EXPECT_EQ(ReuseLibraryPlacement, 1u) << c.what;
    } else {
      EXPECT_EQ(blocksOf(*a), kFreshBlocks) << c.what;
      EXPECT_EQ(a->bytesInUse, 0u) << c.what;
      EXPECT_EQ(ReuseLibraryPlacement, 0u) << c.what;
    }
  }
}

TEST_F(RestoredLibraryRegion, EmptyRestoredStateIsKeptAndPlacementNeverComesBack) {
  initLibraryRegionAllocator();
  cacheWasLoaded = 1;
  initLibraryRegionAllocator();
  EXPECT_EQ(ReuseLibraryPlacement, 1u) << "no module, nothing in use";
  EXPECT_EQ(blocksOf(*libraryRegionAllocator), kFreshBlocks);
  // A mismatch when the word is 0 already leaves it 0, and a consistent
  // restore afterwards does not set it again.
  libraryRegionAllocator->bytesInUse = kMiB;
  ReuseLibraryPlacement = 0;
  initLibraryRegionAllocator();
  EXPECT_EQ(ReuseLibraryPlacement, 0u);
  initLibraryRegionAllocator();
  EXPECT_EQ(ReuseLibraryPlacement, 0u);
}

}  // namespace
