// Code-cache memory: the translation area after the RuntimeStateRecord is a
// bump region from which 16 KB chunks are carved; chunks serve record pools
// (block records, page-coverage records) and the code allocator, whose code
// grows upwards from a chunk's start while the CodeAllocation records grow
// downwards from its end. Allocation transactions take a block's record and
// its code together or not at all.
#pragma once

#include "codecache/cache_records.h"

enum : u32 {
  kCodeLargeSizeLimit = 2048,
  kBlockRecordMin = 16,
  kBlockRecordMax = 4000,
  kBlockRecordStep = 8,
  kBlockRecordAlign = 8,
  kBlockRecordPoolRoom = (kBlockRecordMax - kBlockRecordMin) / kBlockRecordStep + 1,
  kCoverageRecordSize = 64,
  kMessageNoChunk = 309,
  kMessageNoClassChunk = 459,
  kMessageNoArenaPool = 177,
  kTransactionSlots = 16,
};

// The time-stamp counter; tests put a clock of their own here.
extern u64 (*readTimeStamp)();
u64 hardwareTimeStamp();

u32 newPoolId();
u32 bumpAllocate(u32 size, u32 alignment);

// Chunks.
u32 allocChunk();
void freeChunk(u32 chunk);
u32 freeChunkCount();
u32 chunkOfAddress(u32 address);

// Record pools.
void initRecordPool(RecordPool* pool, u32 size, u32 alignment);
u32 allocFromPool(RecordPool* pool);
void freeToPool(RecordPool* pool, u32 slot);
// The sizes a to b in steps of c, one pool per run of sizes with the same
// number of slots per chunk.
void initRecordPoolSet(RecordPoolSet* set, u32 from, u32 to, u32 step, u32 alignment);
u32 allocRecord(RecordPoolSet* set, u32 size);
void freeRecord(RecordPoolSet* set, u32 record);
// The start of the allocated record-pool slot that holds address, or 0.
u32 poolSlotOf(u32 address);
VM_INLINE RecordPool* recordPoolAt(const RecordPoolSet* set, u32 i) { return (RecordPool*)(uptr)set->pools + i; }

// Code.
typedef u32 (*CanEvictCallback)(CodeAllocation* record);
typedef void (*EvictCallback)(CodeAllocation* record);
void initCodeAllocator(CanEvictCallback canEvict, EvictCallback evict);
void setEvictionCallbacks(CanEvictCallback canEvict, EvictCallback evict);
CodeAllocation* allocCode(u32 size, u32 alignment, u32 placementClass);
void freeCode(CodeAllocation* record);
u32 codeAllocationSize(const CodeAllocation* record);
u32 codeRecordSize(const CodeAllocation* record);
VM_INLINE bool codeAllocationFreed(const CodeAllocation* r) { return (r->recordSize8 & kCodeFreedBit) != 0; }
// The word below the record that names the owning block.
u32* codeOwnerWord(CodeAllocation* record);
// A code chunk's records, from its first record down to its record cursor:
// first, then next until 0.
CodeAllocation* firstCodeRecord(u32 chunk);
CodeAllocation* nextCodeRecord(u32 chunk, CodeAllocation* record);
u32 codeChunkStamp(u32 chunk, u64* stampOut);
// Whether code of a size (rounded to the granularity) plus extra bytes still
// fits in one chunk.
u32 fitsInChunk(u32 size, u32 extra);

// Allocation transactions.
struct AllocationRequest {
  u32 id;
  u32 kind;  // 4 record, 5 code
  u32 placementClass;
  u32 size;
  u32 setOrAlignment;
  u32 result;
  u32 state;  // 0 free, 1 requested, 2 allocated, 3 taken
};
struct AllocationTransaction {
  AllocationRequest slots[kTransactionSlots];
  u32 idCounter;
  u32 state;  // 1 collecting, 2 committing, 3 results taken, 4 ended
};
static_assert(sizeof(AllocationRequest) == 28, "AllocationRequest size");
enum : u32 { kRequestRecord = 4, kRequestCode = 5 };
void beginAllocation(AllocationTransaction* tx);
u32 addRecordRequest(AllocationTransaction* tx, u32 count, u32* idOut, RecordPoolSet* set, u32 size);
u32 addCodeRequest(AllocationTransaction* tx, u32 count, u32* idOut, u32 size, u32 alignment, u32 placementClass);
u32 commitAllocation(AllocationTransaction* tx);
u32 takeAllocation(AllocationTransaction* tx, u32 id);
void endAllocation(AllocationTransaction* tx, u32 success);

// Start-up and reset.
void initCodeCacheRegion(u32 start, u32 end);
void initPageMap();
void initChunkArea();
void initBlockRecordPools();
void initEmptyCodeCache();
void attachLoadedCodeCache();
void onGuestProcessExit();
