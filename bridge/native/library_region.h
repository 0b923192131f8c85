// The placement of ARM libraries inside the GuestLibraryRegion: a buddy
// allocator of 1 MiB blocks whose header and block map lie in the
// RuntimeStateRecord, so that a persistent-cache snapshot saves them with
// the translations and the next run of the application can put every
// library back at the address its cached translations were made for.
#pragma once

#include "codecache/cache_records.h"
#include "runtime/types.h"

enum : u32 {
  kLibraryBlockSize = 0x100000,  // 1 MiB
  kLibraryBlockCount = 320,      // the 320 MiB of the GuestLibraryRegion
  // The order of a block that spans the whole region (ceil(log2(320))):
  // no entry of a consistent map and no highest order goes above it.
  kLibraryRegionOrder = 9,
  // A map entry: order * 2 + used bit in its low byte, the rest 0.
  kLibraryBlockUsedBit = 1,
};

// The allocator's header: seven words, restored as raw bytes with the
// RuntimeStateRecord; only the map address is a pointer, and it is written
// again at every start.
struct LibraryRegionAllocator {
  u32 regionBase;    // base of the GuestLibraryRegion
  u32 regionSize;    // 0x14000000
  u32 blockSize;     // 0x100000
  u32 highestOrder;  // largest order that may be requested
  u32 bytesInUse;    // sum of the sizes of the blocks handed out
  u32 blockCount;    // 320
  u32 map;           // address of the block map (blockCount u32 entries)
};
static_assert(sizeof(LibraryRegionAllocator) == 28, "LibraryRegionAllocator size");
static_assert(offsetof(LibraryRegionAllocator, regionBase) == 0, "regionBase");
static_assert(offsetof(LibraryRegionAllocator, regionSize) == 4, "regionSize");
static_assert(offsetof(LibraryRegionAllocator, blockSize) == 8, "blockSize");
static_assert(offsetof(LibraryRegionAllocator, highestOrder) == 12, "highestOrder");
static_assert(offsetof(LibraryRegionAllocator, bytesInUse) == 16, "bytesInUse");
static_assert(offsetof(LibraryRegionAllocator, blockCount) == 20, "blockCount");
static_assert(offsetof(LibraryRegionAllocator, map) == 24, "map");
// The words that the RuntimeStateRecord keeps for them.
static_assert(sizeof(LibraryRegionAllocator) == sizeof(RuntimeStateRecord::libraryRegionAllocator),
              "the allocator's words in the RuntimeStateRecord");
static_assert(VM_ARRAY_SIZE(RuntimeStateRecord::libraryBlockMap) == kLibraryBlockCount,
              "the block map in the RuntimeStateRecord");

// 1 at start; cleared (for good) when a restored allocator state does not
// agree with the restored library modules. While it is 1 after a restore,
// the loader places each library at the start its module records.
extern u32 ReuseLibraryPlacement;
// The allocator in the RuntimeStateRecord, for the loader (null until
// initLibraryRegionAllocator ran).
extern LibraryRegionAllocator* libraryRegionAllocator;

// What the allocator asks of the persistent cache and the module registry
// when it checks a restored state. The record starts with the answers of a
// run without a persistent cache (nothing restored, no module); the cache
// puts its own functions here when it restores a snapshot.
struct LibraryModuleSource {
  // 1 when the RuntimeStateRecord was restored from a persistent cache.
  u32 (*cacheLoaded)();
  // The library module record after module (the first one for 0); 0 after
  // the last one.
  u32 (*nextLibraryModule)(u32 module);
  // A module's start address and image size.
  void (*moduleRange)(u32 module, u32* start, u32* imageSize);
};
extern LibraryModuleSource libraryModuleSource;
extern const LibraryModuleSource kNoLibraryModules;

// Sets the highest order (unless a smaller non-zero one is there), cuts the
// block count into free blocks of falling powers of two and clears the
// bytes in use.
void initBuddyAllocator(LibraryRegionAllocator* a);
// Takes a block of the order that size needs (splitting a larger one when
// no free block has exactly that order); its index, or -1 when none can be
// had.
s32 buddyAlloc(LibraryRegionAllocator* a, u32 size);
// Gives a block back and merges it with its free buddies. An index outside
// the map or of a block not in use changes nothing. Returns 0.
u32 buddyFree(LibraryRegionAllocator* a, s32 index);
// regionBase + index * blockSize.
u32 buddyBlockAddress(const LibraryRegionAllocator* a, s32 index);
// blockSize << the entry's order; 0 for an index outside the map.
u32 buddyBlockSize(const LibraryRegionAllocator* a, s32 index);
// 1 when the block holding address is in use and has exactly the order
// that size needs; *blockSizeOut gets the block's size (0 for an address
// outside the map).
u32 buddyBlockAt(const LibraryRegionAllocator* a, u32 address, u32 size, u32* blockSizeOut);
// Places the allocator in the RuntimeStateRecord over the GuestLibraryRegion
// and keeps a restored state that agrees with the restored modules, or
// starts afresh. Called once by start-up after the code cache (and the
// persistent cache) are set up.
void initLibraryRegionAllocator();
