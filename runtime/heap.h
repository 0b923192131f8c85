// The runtime's own memory: the runtime heap (size classes 8..8192 bytes,
// larger blocks mapped one by one), the page region (runs of 4 KB pages for
// thread blocks and runtime-thread stacks) and the thread-stack mapper.
#pragma once

#include "runtime/types.h"

enum : u32 {
  kHeapPageSize = 0x4000,      // arena page
  kSmallPageSize = 0x1000,     // mapped small page
  kHeapHeaderSize = 32,
  kHeapLargeMark = 0xFADEBEEF,
  kPageRegionSize = 0x2000000, // 32 MB
  kPageRegionCount = 16,
  kPagesPerRegion = kPageRegionSize / 4096,
};

// The 32-byte header at the start of every heap page and large block.
struct HeapPageHeader {
  u16 kind;        // 1 arena page, 2 small page, 3 large block
  u16 flags;       // bit 0: no room for another block of the page's class
  u32 sizeClass;   // class k, or the mark for a large block
  u32 carved;
  u32 freeCount;
  u32 carvePointer;  // data address for a large block
  u32 carveRoom;     // mapped size for a large block
  HeapPageHeader* prevPage;
  HeapPageHeader* nextPage;
};
static_assert(sizeof(HeapPageHeader) == kHeapHeaderSize, "heap page header");

// A free block's first two words.
struct HeapFreeBlock {
  HeapFreeBlock* prev;
  HeapFreeBlock* next;
};

struct RuntimeHeap {
  u32 arenaStart;
  u32 arenaSize;
  u32 mapHint;
  HeapFreeBlock* freeLists[14];  // classes 3..13
  HeapPageHeader* chainHead;
};
extern RuntimeHeap runtimeHeap;

struct PageRegion {
  u32 base;  // 0 while not mapped
  u32 bitmap[kPagesPerRegion / 32];
};
extern PageRegion pageRegions[kPageRegionCount];
extern volatile u32 liveStackCount;

void initRuntimeHeap(u32 base, u32 size);
void* runtimeAlloc(u32 size);
void runtimeFree(void* block);

u32 setPageRegionBase(u32 base);
u32 allocPages(u32 bytes);
void freePages(u32 address, u32 bytes);
u32 findPageRun(u32 n);
void releasePageRun(u32 address, u32 n);
struct ThreadBlock;
void freeThreadBlockPages(ThreadBlock* block);

// mmap2 with the offset in pages; the address, or (u32)-1 for any error.
u32 sysMmap(u32 address, u32 length, u32 protection, u32 flags, s32 fd, u32 pageOffset);
void sysMunmap(u32 address, u32 length);
// Zeroes n bytes of private anonymous memory (zero-initialised static data,
// or the runtime's own anonymous mappings): the whole pages inside go back to
// the kernel and come back as zero pages when next touched, so a table that
// is still untouched costs nothing; the partial pages at the ends are
// cleared by stores. Never for a file's pages or shared memory, whose pages
// would come back with their old bytes. Threads that read the memory
// meanwhile see, per page, either the old bytes or zeros.
void zeroAnonymousPages(void* p, u32 n);
void protectGuardPage(u32 address);
u32 allocThreadStack(u32 size, u32 guard);
void freeThreadStack(u32 base, u32 size);
