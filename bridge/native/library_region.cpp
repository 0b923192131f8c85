#include "bridge/native/library_region.h"

#include "bridge/native/native_bridge_start.h"
#include "runtime/bridge_hooks.h"
#include "runtime/locks.h"
#include "runtime/startup.h"

u32 ReuseLibraryPlacement = 1;
LibraryRegionAllocator* libraryRegionAllocator;

namespace {

u32 nothingLoaded() { return 0; }
u32 noModuleAfter(u32) { return 0; }
void emptyRange(u32, u32* start, u32* imageSize) {
  *start = 0;
  *imageSize = 0;
}

}  // namespace

const LibraryModuleSource kNoLibraryModules = {nothingLoaded, noModuleAfter, emptyRange};
LibraryModuleSource libraryModuleSource = kNoLibraryModules;

namespace {

VM_INLINE u32* mapOf(const LibraryRegionAllocator* a) { return (u32*)(uptr)a->map; }
VM_INLINE u32 entryOrder(u32 entry) { return (entry & 0xFF) >> 1; }
VM_INLINE bool entryUsed(u32 entry) { return entry & kLibraryBlockUsedBit; }
VM_INLINE bool inMap(const LibraryRegionAllocator* a, u32 index) { return index < a->blockCount; }

// The smallest k with (n - 1) >> k == 0 (0 for n of 0 or 1): the order of a
// block of 2^k units that holds n of them.
u32 orderOfCount(u32 n) {
  u32 k = 0;
  if (n == 0) return 0;
  while (k < 31 && ((n - 1) >> k) != 0) k++;
  return k;
}

// The order of a block that holds size bytes; above every order for a
// header without a block size.
u32 orderOfSize(const LibraryRegionAllocator* a, u32 size) {
  if (a->blockSize == 0) return 32;
  u32 n = size / a->blockSize + (size % a->blockSize != 0);
  return orderOfCount(n);
}

// The index of the block after the one at index: the orders of a map are
// checked before it is used (initLibraryRegionAllocator), and a block that
// would reach past the map ends the scan all the same rather than wrap.
VM_INLINE u32 nextBlock(const LibraryRegionAllocator* a, u32 index) {
  u32 order = entryOrder(mapOf(a)[index]);
  u32 left = a->blockCount - index;
  return order < 32 && (1u << order) < left ? index + (1u << order) : a->blockCount;
}

// The module registry's lock keeps the map consistent with a snapshot that
// another thread takes; without the persistent cache the loader lock alone
// serialises the loads and unloads.
VM_INLINE void lockMap() {
  if (persistentCacheEnabled) rtLock(translatorLock(kLockModuleRegistry));
}
VM_INLINE void unlockMap() {
  if (persistentCacheEnabled) rtUnlock(translatorLock(kLockModuleRegistry));
}

// A restored header and map are only trusted once their numbers are in
// range: an order byte of up to 127 would make every shift by it undefined
// and send the scans outside the map, and a highest order or bytes in use
// beyond the region cannot come from a run that wrote this region.
bool restoredStateWellFormed(const LibraryRegionAllocator* a) {
  if (a->highestOrder > kLibraryRegionOrder || a->bytesInUse > a->regionSize) return false;
  const u32* map = mapOf(a);
  for (u32 i = 0; i < a->blockCount; i++)
    if ((map[i] & ~0xFFu) != 0 || entryOrder(map[i]) > kLibraryRegionOrder) return false;
  // The blocks that the scans visit cover the map exactly (the orders are
  // at most 9 here, so the shift is defined).
  for (u32 i = 0; i < a->blockCount; i += 1u << entryOrder(map[i]))
    if ((1u << entryOrder(map[i])) > a->blockCount - i) return false;
  return true;
}

// Whether the restored state agrees with the restored library modules:
// every module starts in the region on a block in use of exactly the order
// its image needs, no block serves two modules (the second library would be
// placed over the first), and their blocks add up to the bytes in use.
bool restoredStateAgrees(const LibraryRegionAllocator* a) {
  if (!restoredStateWellFormed(a)) return false;
  u32 claimed[(kLibraryBlockCount + 31) / 32] = {};
  u32 sum = 0;
  for (u32 m = libraryModuleSource.nextLibraryModule(0); m != 0; m = libraryModuleSource.nextLibraryModule(m)) {
    u32 start = 0, imageSize = 0, blockSize = 0;
    libraryModuleSource.moduleRange(m, &start, &imageSize);
    if (start - a->regionBase >= a->regionSize) return false;
    if (!buddyBlockAt(a, start, imageSize, &blockSize)) return false;
    u32 index = (start - a->regionBase) / a->blockSize;
    if (claimed[index / 32] & (1u << (index % 32))) return false;
    claimed[index / 32] |= 1u << (index % 32);
    sum += blockSize;
    if (sum > a->regionSize) return false;  // and no wrap of the sum
  }
  return sum == a->bytesInUse;
}

}  // namespace

void initBuddyAllocator(LibraryRegionAllocator* a) {
  u32 regionOrder = orderOfSize(a, a->regionSize);
  if (a->highestOrder == 0 || a->highestOrder > regionOrder) a->highestOrder = regionOrder;
  u32* map = mapOf(a);
  for (u32 i = 0; i < a->blockCount; i++) map[i] = 0;
  u32 next = 0;
  for (u32 bit = 32; bit-- > 0;) {
    if (!(a->blockCount & (1u << bit))) continue;
    map[next] = bit * 2;
    next += 1u << bit;
  }
  a->bytesInUse = 0;
}

s32 buddyAlloc(LibraryRegionAllocator* a, u32 size) {
  u32 k = orderOfSize(a, size);
  if (k > a->highestOrder || a->blockCount == 0) return -1;
  lockMap();
  u32* map = mapOf(a);
  // A free block of exactly the order is taken wherever it lies; without
  // one, the lowest free larger block is split. Libraries thus fill the
  // region from its low end: on a fresh map the first ones are carved from
  // the 256 MiB block at index 0 and the 64 MiB block at 256 stays whole.
  s32 chosen = -1;
  u32 chosenOrder = 0;
  for (u32 i = 0; i < a->blockCount; i = nextBlock(a, i)) {
    u32 order = entryOrder(map[i]);
    if (entryUsed(map[i]) || order < k) continue;
    if (order == k) {
      chosen = (s32)i;
      chosenOrder = order;
      break;
    }
    if (chosen < 0) {
      chosen = (s32)i;
      chosenOrder = order;
    }
  }
  if (chosen < 0) {
    unlockMap();
    return -1;
  }
  // Halve the block until it has the order asked for; each upper half
  // becomes a free block of its own.
  for (u32 order = chosenOrder; order > k;) {
    order--;
    u32 buddy = (u32)chosen ^ (1u << order);
    map[buddy] = order * 2 | (map[buddy] & kLibraryBlockUsedBit);
    map[chosen] = order * 2;
  }
  map[chosen] = k * 2 | kLibraryBlockUsedBit;
  a->bytesInUse += a->blockSize << k;
  unlockMap();
  return chosen;
}

u32 buddyFree(LibraryRegionAllocator* a, s32 index) {
  // The loader passes indexes derived from guest addresses: one outside the
  // map, or of a block that is not in use, is left alone, so that neither
  // the map nor the bytes in use can be damaged through it.
  if (!inMap(a, (u32)index)) return 0;
  lockMap();
  u32* map = mapOf(a);
  if (!entryUsed(map[index])) {
    unlockMap();
    return 0;
  }
  u32 k = entryOrder(map[index]);
  u32 current = (u32)index;
  u32 order = k;
  map[current] = order * 2;
  // Merging stops at the order of the whole region, which a restored map is
  // checked against; for the 320 blocks it never gets past 8.
  while (order < kLibraryRegionOrder) {
    u32 buddy = current ^ (1u << order);
    if (buddy >= a->blockCount || entryUsed(map[buddy]) || entryOrder(map[buddy]) != order) break;
    order++;
    map[buddy] = order * 2;
    map[current] = order * 2;
    if (buddy < current) current = buddy;
  }
  a->bytesInUse -= a->blockSize << k;
  unlockMap();
  return 0;
}

u32 buddyBlockAddress(const LibraryRegionAllocator* a, s32 index) {
  return a->regionBase + (u32)index * a->blockSize;
}

u32 buddyBlockSize(const LibraryRegionAllocator* a, s32 index) {
  if (!inMap(a, (u32)index)) return 0;
  u32 order = entryOrder(mapOf(a)[index]);
  return order < 32 ? a->blockSize << order : 0;
}

u32 buddyBlockAt(const LibraryRegionAllocator* a, u32 address, u32 size, u32* blockSizeOut) {
  *blockSizeOut = 0;
  u32 k = orderOfSize(a, size);
  if (k > a->highestOrder) return 0;
  u32 index = (address - a->regionBase) / a->blockSize;
  if (!inMap(a, index)) return 0;
  u32 entry = mapOf(a)[index];
  *blockSizeOut = buddyBlockSize(a, (s32)index);
  return entryUsed(entry) && entryOrder(entry) == k;
}

void initLibraryRegionAllocator() {
  RuntimeStateRecord* state = runtimeState();
  LibraryRegionAllocator* a = (LibraryRegionAllocator*)state->libraryRegionAllocator;
  a->regionBase = GuestLibraryRegion.base;
  a->regionSize = kGuestLibraryRegionSize;
  a->blockSize = kLibraryBlockSize;
  a->blockCount = kLibraryBlockCount;
  a->map = (u32)(uptr)state->libraryBlockMap;
  libraryRegionAllocator = a;
  if (!libraryModuleSource.cacheLoaded()) {
    initBuddyAllocator(a);
    return;
  }
  if (!restoredStateAgrees(a)) {
    initBuddyAllocator(a);
    ReuseLibraryPlacement = 0;
  }
}
