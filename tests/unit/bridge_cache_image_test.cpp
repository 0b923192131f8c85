// The check of a saved translation-area image and its preparation: a real
// code cache (linked exits, several chunks, freed code, pools with full and
// free chunks, superseded and pinned blocks, an alias, module records, a
// library-region map) snapshotted byte for byte passes; each corruption of
// a table of them is refused; every truncation of the image, placed against
// a PROT_NONE page, is refused without a read past its end; and a prepared
// image holds none of the writer's lock words, pins, pointers or stamps and
// runs again once adopted.
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "bridge/native/library_region.h"
#include "codecache/arena_pool.h"
#include "codecache/cache_image.h"
#include "codecache/module_registry.h"
#include "tests/unit/codecache_support.h"

using namespace cc;

namespace {

const u32 kSmallPcs = 0x40000000;  // one page each; never run
const u32 kSmallBlocks = 400;
// Five small blocks whose records are in the last coverage chunk, which
// stays partly used, are invalidated.
const u32 kFreedFirst = 390;
const u32 kLoopA = kGuestBase + 0x100, kLoopB = kGuestBase + 0x200;
const u8 kDigest[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

u32 areaStart() { return translationAreaStart; }
u32 areaEnd() { return translationAreaStart + translationAreaSize; }
u32 addressOf(const volatile void* p) { return (u32)(uptr)p; }

// What the built cache holds, by address.
struct Scene {
  CachedBlock* loopA;   // its exit 0 linked to itself, exit 1 to loopB
  CachedBlock* loopB;   // its exit 0 linked to loopA; pinned at the snapshot
  CachedBlock* large;   // code of the large record form
  CachedBlock* twoEntries;
  CachedBlock* small[kSmallBlocks];
  u32 collidingPc;      // shares its hash row with small[0]
  u32 registry;         // the registry's address
  CodeAllocation* freedCode;
};
Scene scene;

CachedBlock* install(BlockBuilder& b, bool spare = false) {
  InstallRecord* r = fillInstallRecord(b);
  if (spare && r->entryCount < kInstallMaxEntries) {
    BlockEntry& e = r->entries[r->entryCount];
    e.link = (r->entryCount << kEntryIndexShift) | kEntrySideBit;
    r->entryCount++;
  }
  CachedBlock* block = installTranslatedBlock(r);
  if (!block) return nullptr;
  rtLock(&block->lock);
  publishBlock(block);
  rtUnlock(&block->lock);
  return block;
}

CachedBlock* smallBlock(u32 pc) {
  BlockBuilder b;
  b.entry(pc);
  b.addReg(0, 1);
  b.point(pc + 4);
  b.exitJump(pc + 8);
  b.covers(pc, 8);
  return install(b);
}

// Links an exit the way linkBlockExit does.
void linkExit(CachedBlock* from, u32 k) {
  BlockExit* x = &blockExits(from)[k];
  BlockEntry* e = lookupBlockByPc(x->target);
  ASSERT_NE(e, nullptr);
  CachedBlock* target = blockOfEntry(e);
  rtLock(&target->lock);
  linkExitToTarget(x, e);
  blockOperations.patchExitJump(from, x, 0, e->hostAddress);
  rtUnlock(&target->lock);
}

void buildCache() {
  prepareCodeCache();
  CodeCacheRegion* r = cacheRegion();
  // The registry, entered as the loader and the start-up enter modules.
  persistentCacheEnabled = 1;
  memset(&runtimeState()->modules, 0, sizeof(ModuleRegistry));
  initModuleRegistry();
  registerModule(kModuleTypeSystem, kModuleKindLibrary, kSmallPcs, 0x200000, 0x200000, "/system/lib/arm/libone.so",
                 kDigest);
  registerModule(kModuleTypeApplication, kModuleKindLibrary, kSmallPcs + 0x400000, 0x100000, 0x100000,
                 "/data/app-lib/com.example/libtwo.so", kDigest);
  registerModule(kModuleTypeRuntime, kModuleKindImage, 0x60000000, 0, 0x4000, "velmora", nullptr);
  persistentCacheEnabled = 0;
  moduleRegistry = kEmptyModuleRegistry;
  scene.registry = addressOf(&runtimeState()->modules);
  // Two libraries placed in the library region.
  ASSERT_GE(buddyAlloc(libraryRegionAllocator, 3 * kLibraryBlockSize), 0);
  ASSERT_GE(buddyAlloc(libraryRegionAllocator, kLibraryBlockSize), 0);

  {
    BlockBuilder b;
    b.entry(kLoopA);
    b.addReg(0, 1);
    b.point(kLoopA + 4);
    b.exitJump(kLoopA, 0x4);
    b.exitJump(kLoopB);
    b.covers(kLoopA, kLoopLength);
    scene.loopA = install(b, true);
  }
  {
    BlockBuilder b;
    b.entry(kLoopB);
    b.addReg(1, 3);
    b.exitJump(kLoopA);
    b.covers(kLoopB, 8);
    scene.loopB = install(b);
  }
  {
    BlockBuilder b;
    b.entry(kGuestBase + 0x1000);
    for (u32 i = 0; i < 3000; i++) b.byte(0x90);
    b.point(kGuestBase + 0x1004);
    b.exitJump(kGuestBase + 0x1008);
    b.covers(kGuestBase + 0x1000, 8);
    scene.large = install(b);
  }
  {
    BlockBuilder b;
    b.entry(kGuestBase + 0x2000);
    b.addReg(0, 1);
    b.entry(kGuestBase + 0x2004);
    b.addReg(1, 1);
    b.exitJump(kLoopB);
    b.covers(kGuestBase + 0x2000, 8);
    scene.twoEntries = install(b);
  }
  for (u32 i = 0; i < kSmallBlocks; i++) scene.small[i] = smallBlock(kSmallPcs + i * 0x1000);
  scene.collidingPc = 0;
  for (u32 pc = kSmallPcs + 0x1000000; !scene.collidingPc; pc += 4)
    if (blockHashRowOf(pc) == blockHashRowOf(kSmallPcs)) scene.collidingPc = pc;
  smallBlock(scene.collidingPc);
  ASSERT_TRUE(scene.loopA && scene.loopB && scene.large && scene.twoEntries && scene.small[kSmallBlocks - 1]);
  linkExit(scene.loopA, 0);
  linkExit(scene.loopA, 1);
  linkExit(scene.loopB, 0);
  linkExit(scene.twoEntries, 0);
  // Freed code and freed records: five small blocks invalidated; a second
  // translation of a pc supersedes the first; one alias through the spare.
  scene.freedCode = (CodeAllocation*)(uptr)scene.small[kFreedFirst]->codeAllocation;
  invalidateCodeRangeLocal(kSmallPcs + kFreedFirst * 0x1000, kSmallPcs + (kFreedFirst + 5) * 0x1000);
  smallBlock(kSmallPcs + 20 * 0x1000);
  addBlockAlias(kLoopA, kGuestBase + 0x3000);
  rtLock(&scene.loopB->lock);
  pinBlock(scene.loopB);
  rtUnlock(&scene.loopB->lock);

  // What the scene is for.
  ASSERT_NE(r->fullCodeChunks.next, addressOf(&r->fullCodeChunks)) << "several code chunks";
  ASSERT_NE(r->pageEntryPool.fullChunks.next, addressOf(&r->pageEntryPool.fullChunks));
  ASSERT_NE(r->pageEntryPool.freeChunks.next, addressOf(&r->pageEntryPool.freeChunks));
  ASSERT_TRUE(codeAllocationFreed(scene.freedCode)) << "freed code";
  ASSERT_TRUE(scene.large->codeAllocation &&
              (((CodeAllocation*)(uptr)scene.large->codeAllocation)->sizeAndAlign & kCodeLargeBit));
  ASSERT_NE(lookupBlockByPc(kGuestBase + 0x3000), nullptr) << "the alias";
}

std::vector<u8> snapshotArea() {
  const u8* p = (const u8*)(uptr)areaStart();
  return std::vector<u8>(p, p + (cacheRegion()->cursor - areaStart()));
}

// A readable mapping whose end is followed by a PROT_NONE page: an image
// placed against it faults on any read past its end.
struct GuardedBuffer {
  u8* map = nullptr;
  u32 room = 0;  // the readable bytes
  explicit GuardedBuffer(u32 bytes) {
    room = (bytes + 2 * 4096 + 4095) & ~4095u;
    map = (u8*)mmap(nullptr, room + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mprotect(map + room, 4096, PROT_NONE);
  }
  ~GuardedBuffer() { munmap(map, room + 4096); }
  u8* place(const std::vector<u8>& bytes, u32 size) {
    u8* at = map + room - size;
    memcpy(at, bytes.data(), size);
    return at;
  }
};

// A snapshot to damage, with the live addresses it was taken at.
struct Image {
  std::vector<u8> bytes;
  u32 size;
  u32 end;
  u32& word(u32 address) { return *(u32*)(bytes.data() + (address - areaStart())); }
  u8& byte(u32 address) { return bytes[address - areaStart()]; }
};

u32 checkGuarded(const std::vector<u8>& bytes, u32 size, u32 end) {
  GuardedBuffer buffer(size);
  return checkCacheImage(buffer.place(bytes, size), size, areaStart(), end);
}

CodeAllocation* codeOf(CachedBlock* b) { return (CodeAllocation*)(uptr)b->codeAllocation; }
u32 entryAddress(CachedBlock* b, u32 i) { return addressOf(&blockEntries(b)[i]); }
u32 exitAddress(CachedBlock* b, u32 k) { return addressOf(&blockExits(b)[k]); }
u32 moduleAt(u32 i) { return scene.registry + offsetof(ModuleRegistry, records) + i * sizeof(ModuleRecord); }
// A live code record of a small block.
u32 smallCode() { return scene.small[30]->codeAllocation; }

class CacheImage : public ::testing::Test {
 protected:
  void SetUp() override {
    buildCache();
    image = {snapshotArea(), 0, areaEnd()};
    image.size = (u32)image.bytes.size();
  }
  void TearDown() override {
    moduleRegistry = kEmptyModuleRegistry;
    memset(&runtimeState()->modules, 0, sizeof(ModuleRegistry));
    prepareCodeCache();
  }
  Image image;
};

TEST_F(CacheImage, RealCacheIsAdoptable) {
  EXPECT_GT(image.size, (u32)sizeof(RuntimeStateRecord) + 8 * kChunkSize);
  EXPECT_EQ(checkGuarded(image.bytes, image.size, image.end), 0u);
  // The live registry check keeps its answers.
  EXPECT_EQ(checkModuleRegistry(), 1u);
  ModuleRegistry* m = &runtimeState()->modules;
  u32 saved = m->records[0].next;
  m->records[0].next = addressOf(&m->records[0]);
  EXPECT_EQ(checkModuleRegistry(), 0u) << "a cycle";
  m->records[0].next = saved;
}

TEST_F(CacheImage, EachCorruptionIsRefused) {
  CodeCacheRegion* r = cacheRegion();
  const u32 sentinel = addressOf(&r->fullCodeChunks);
  const struct {
    const char* name;
    std::function<void(Image&)> damage;
  } cases[] = {
      {"a pool chunk's link outside the area",
       [&](Image& im) { im.word(r->pageEntryPool.fullChunks.next) = areaEnd() + kChunkTrailerOffset + 8; }},
      {"a cycle in the full code chunks",
       [&](Image& im) { im.word(r->fullCodeChunks.prev) = r->fullCodeChunks.next; }},
      {"a chunk counted free that is not",
       [&](Image& im) { im.word(addressOf(&r->chunksFree)) += 1; }},
      {"a cycle in a hash chain",
       [&](Image& im) {
         // The row's head is the colliding block's entry, small[0]'s after it.
         u32 head = runtimeState()->blockHash[blockHashRowOf(kSmallPcs)].head;
         u32 tail = entryAddress(scene.small[0], 0);
         ASSERT_NE(head, tail);
         im.word(tail) = (im.word(tail) & ~kLinkIndexMask) | ((head - areaStart()) >> 2);
       }},
      {"a hash entry in another row's chain",
       [&](Image& im) { im.word(entryAddress(scene.small[1], 0) + 4) += 4; }},
      {"an entry's host address outside its code",
       [&](Image& im) {
         CodeAllocation* c = codeOf(scene.small[2]);
         im.word(entryAddress(scene.small[2], 0) + 8) = c->codeAddress + codeAllocationSize(c) + 16;
       }},
      {"a code address outside its chunk",
       [&](Image& im) { im.word(smallCode()) += kChunkSize; }},
      {"a code record of size 0 (no walk may stop on it)",
       [&](Image& im) { im.byte(smallCode() + 7) = 0; }},
      {"an owner word naming another block",
       [&](Image& im) { im.word(smallCode() - 4) = addressOf(scene.small[31]); }},
      {"a block naming code it does not own",
       [&](Image& im) { im.word(addressOf(&scene.small[3]->codeAllocation)) = scene.small[4]->codeAllocation; }},
      {"an exit linked to a non-entry",
       [&](Image& im) { im.word(exitAddress(scene.loopA, 1) + 4) = entryAddress(scene.loopB, 0) + 4; }},
      {"an exit linked without its jump",
       [&](Image& im) { im.word(exitAddress(scene.loopB, 0) + 4) = entryAddress(scene.twoEntries, 0); }},
      {"a cycle in an incoming chain",
       [&](Image& im) {
         u32 x = exitAddress(scene.loopA, 1);
         im.word(x) = (im.word(x) & ~kExitChainMask) | (linkIndexOf((void*)(uptr)x) << kExitChainShift);
       }},
      {"an unlinked exit on a chain",
       [&](Image& im) {
         u32 x = exitAddress(scene.small[5 + 10], 0);
         im.word(x) |= linkIndexOf(&blockExits(scene.loopA)[0]) << kExitChainShift;
       }},
      {"an unknown pc-map item",
       [&](Image& im) { im.byte(addressOf(blockPcMap(scene.small[6])) + 4) = 0xF5; }},
      {"a pc-map item past the map's end",
       [&](Image& im) {
         u32 map = addressOf(blockPcMap(scene.small[6]));
         im.word(map) = blockMapSize(scene.small[6]) + 1;
       }},
      {"a block flag no code sets",
       [&](Image& im) { im.byte(addressOf(&scene.small[7]->exitsAndFlags) + 1) |= 0x10; }},
      {"a coverage record naming another block",
       [&](Image& im) {
         u32 rec = loadUnaligned32(blockPageRefs(scene.small[11]));
         im.word(rec + offsetof(PageCoverageRecord, blocks)) = addressOf(scene.small[12]);
       }},
      {"a free slot list round a cycle",
       [&](Image& im) {
         u32 chunk = chunkOfLink(r->pageEntryPool.freeChunks.next);
         u32 slot = chunkTrailer(chunk)->word1;
         im.word(slot) = slot;
       }},
      {"a page map entry naming no chunk",
       [&](Image& im) {
         u32 i = (r->firstChunk - r->regionStart) >> 12;
         im.word(r->pageMap + 2 * i) = 0x00100010;
       }},
      {"a registry next pointer outside the array",
       [&](Image& im) { im.word(moduleAt(0) + offsetof(ModuleRecord, next)) = moduleAt(kModuleRecords); }},
      {"a registry cycle",
       [&](Image& im) {
         ModuleRegistry* m = &runtimeState()->modules;
         u32 second = ((ModuleRecord*)(uptr)m->head)->next;
         im.word(second + offsetof(ModuleRecord, next)) = m->head;
       }},
      {"a registry record of an unknown kind",
       [&](Image& im) { im.word(runtimeState()->modules.head + offsetof(ModuleRecord, kind)) = 7; }},
      {"an allocator map entry of order 12",
       [&](Image& im) { im.word(areaStart() + kLibraryBlockMapOffset + 4 * 300) = 24; }},
      {"an allocator highest order beyond the region",
       [&](Image& im) { im.word(areaStart() + kLibraryAllocatorOffset + 12) = 10; }},
      {"a cursor beyond the image size",
       [&](Image& im) {
         im.word(addressOf(&r->cursor)) += kChunkSize;
         im.word(addressOf(&r->chunksCarved)) += 1;
       }},
      {"a scan cursor that is no full code chunk",
       [&](Image& im) { im.word(addressOf(&r->scanCursor)) = sentinel + 4; }},
      {"an area smaller than the region", [&](Image& im) { im.end = r->regionEnd - kChunkSize; }},
      {"an image smaller than the state record",
       [&](Image& im) { im.size = (u32)sizeof(RuntimeStateRecord) - 1; }},
  };
  for (const auto& c : cases) {
    Image damaged = image;
    c.damage(damaged);
    EXPECT_EQ(checkGuarded(damaged.bytes, damaged.size, damaged.end), kCacheImageInconsistent) << c.name;
  }
}

// Every truncation, its last byte against the guard page: each shift of the
// image within a page is copied once, and the guard moves over the sizes
// that end on a page boundary with that shift.
TEST_F(CacheImage, EveryTruncationIsRefusedWithoutReadingPastIt) {
  const u32 n = image.size;
  const u32 room = ((n + 4095) & ~4095u) + 4096;
  u8* map = (u8*)mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  u32 accepted = 0, checked = 0;
  for (u32 residue = 0; residue < 4096; residue++) {
    u32 shift = (4096 - residue) % 4096;
    memcpy(map + shift, image.bytes.data(), n);
    // Everything from the first size's end on is unreadable; each larger
    // size opens one more page.
    u8* end = map + shift + residue;
    mprotect(end, map + room - end, PROT_NONE);
    for (u32 size = residue; size <= n; size += 4096) {
      if (size != residue) mprotect(end - 4096, 4096, PROT_READ);
      if (checkCacheImage(map + shift, size, areaStart(), areaEnd()) == 0) accepted++;
      checked++;
      end += 4096;
    }
    mprotect(map, room, PROT_READ | PROT_WRITE);
  }
  munmap(map, room);
  EXPECT_EQ(checked, n + 1);
  EXPECT_EQ(accepted, 1u) << "only the whole image";
}

TEST_F(CacheImage, PreparedImageHoldsNothingOfTheWriter) {
  CodeCacheRegion* r = cacheRegion();
  // The writer held locks and had a link in flight when it saved.
  const u32 row = addressOf(&runtimeState()->blockHash[blockHashRowOf(kLoopA)]);
  const u32 busyExit = exitAddress(scene.small[40], 0);
  const u32 locks[] = {addressOf(&r->chunkLock), addressOf(&r->codeOwner.lock), addressOf(&r->coverageLock),
                       addressOf(&r->blockRecords.lock), addressOf(&r->pageEntryPool.lock),
                       addressOf(&recordPoolAt(&r->blockRecords, 0)->lock), row + offsetof(BlockHashRow, lock),
                       addressOf(&scene.loopA->lock)};
  for (u32 a : locks) image.word(a) = 2;
  image.word(row + offsetof(BlockHashRow, memo)) = kLoopA + 4;
  image.word(busyExit) |= kExitBusyBit;
  ASSERT_EQ(checkCacheImage(image.bytes.data(), image.size, areaStart(), areaEnd()), 0u) << "a snapshot as saved";
  ASSERT_TRUE(image.word(addressOf(&scene.loopB->exitsAndFlags)) & kBlockPinnedBit) << "pinned when saved";
  ASSERT_NE(image.word(addressOf(&r->arenaPool.firstChunk)), 0u);

  prepareCacheImage(image.bytes.data(), image.size, areaStart());
  EXPECT_EQ(checkCacheImage(image.bytes.data(), image.size, areaStart(), areaEnd()), 0u) << "still sound";
  for (u32 a : locks) EXPECT_EQ(image.word(a), 0u) << "lock word at +" << a - areaStart();
  const u32 writerWords[] = {addressOf(&r->canEvictCallback), addressOf(&r->evictCallback),
                             addressOf(&r->arenaPool.head), addressOf(&r->arenaPool.firstChunk),
                             addressOf(&r->arenaPool.lastChunk), addressOf(&r->arenaPool.ready),
                             row + offsetof(BlockHashRow, memo), areaStart() + kLibraryAllocatorOffset};
  for (u32 a : writerWords) EXPECT_EQ(image.word(a), 0u) << "word at +" << a - areaStart();
  EXPECT_FALSE(image.word(addressOf(&scene.loopB->exitsAndFlags)) & kBlockPinnedBit);
  EXPECT_FALSE(image.word(busyExit) & kExitBusyBit);
  EXPECT_EQ(image.word(busyExit) & kExitPositionMask, blockExits(scene.small[40])[0].link & kExitPositionMask);
  BlockEntry* spare = &blockEntries(scene.loopA)[blockEntryCount(scene.loopA) - 1];
  ASSERT_TRUE(spare->link & kEntrySideBit);
  EXPECT_EQ(image.word(addressOf(spare)) & kLinkIndexMask, 0u) << "no side-hash link";
  u32 chunk = r->currentCodeChunk[2];
  EXPECT_EQ(image.word(chunk + kCodeStampLowOffset), 0u);
  EXPECT_EQ(image.word(chunk + kChunkTrailerOffset), 0u);
}

// The prepared image adopted over the area runs with this process: the
// writer's held locks would hang the first installation, its pin the
// first invalidation of the pinned block.
TEST_F(CacheImage, AdoptedImageRunsAgain) {
  CodeCacheRegion* r = cacheRegion();
  const u32 locks[] = {addressOf(&r->chunkLock), addressOf(&r->codeOwner.lock), addressOf(&r->coverageLock),
                       addressOf(&recordPoolAt(&r->blockRecords, 0)->lock),
                       addressOf(&runtimeState()->blockHash[blockHashRowOf(kSmallPcs + 0x7000000)].lock)};
  for (u32 a : locks) image.word(a) = 1;
  rtLock(&scene.loopB->lock);
  unpinBlock(scene.loopB);  // the pin list is this process's and goes
  rtUnlock(&scene.loopB->lock);
  ASSERT_EQ(checkCacheImage(image.bytes.data(), image.size, areaStart(), areaEnd()), 0u);
  prepareCacheImage(image.bytes.data(), image.size, areaStart());
  memcpy((void*)(uptr)areaStart(), image.bytes.data(), image.size);
  // The start-up steps after a load.
  attachLoadedCodeCache();
  initArenaChunkPool(4);
  enableCodeCacheReset();
  startGlobalBranchCache();
  initLibraryRegionAllocator();
  alarm(60);
  for (u32 i = 0; i < kSmallBlocks; i++) {
    if (i >= kFreedFirst && i < kFreedFirst + 5) continue;
    BlockEntry* e = lookupBlockByPc(kSmallPcs + i * 0x1000);
    ASSERT_NE(e, nullptr) << i;
  }
  EXPECT_EQ(lookupBlockByPc(kLoopB), &blockEntries(scene.loopB)[0]);
  EXPECT_NE(smallBlock(kSmallPcs + 0x7000000), nullptr);
  EXPECT_NE(lookupBlockByPc(kSmallPcs + 0x7000000), nullptr);
  invalidateCodeRange(kLoopB, kLoopB + 4);
  EXPECT_EQ(lookupBlockByPc(kLoopB), nullptr) << "the restored pin is gone";
  alarm(0);
  EXPECT_EQ(checkCacheImage((const u8*)(uptr)areaStart(), r->cursor - areaStart(), areaStart(), areaEnd()), 0u)
      << "the area after more work";
}

}  // namespace
