// The records of the code cache. The persistent translation cache saves the
// used part of the translation area byte for byte and maps it back at the
// same address, so everything here that lives in the area is a stored
// format: each field position is pinned by a static assertion, and links
// inside the area are 23-bit indexes of 4-byte units counted from the start
// of the translation area (the RuntimeStateRecord); index 0 means none.
#pragma once

#include "runtime/locks.h"
#include "runtime/types.h"

// ---------------------------------------------------------------------------
// Chunks.

enum : u32 {
  kChunkSize = 16384,
  kChunkTrailerSize = 20,
  kChunkTrailerOffset = kChunkSize - kChunkTrailerSize,  // 16,364
  // Code chunks: the record cursor lies 8 bytes below the trailer, the low
  // half of the last allocation's time stamp 4 bytes below it, its high half
  // in the trailer's first word and the code cursor in its second word.
  kCodeTopCursorOffset = kChunkTrailerOffset - 8,   // 16,356
  kCodeStampLowOffset = kChunkTrailerOffset - 4,    // 16,360
  kCodeTopStart = 16348 & ~7u,                      // 16,344, the first record
  kLinkIndexBits = 23,
  kLinkIndexMask = (1u << kLinkIndexBits) - 1,
};

// A list node of the chunk lists (free chunks, a pool's chunks, the full
// code chunks): the addresses of the neighbouring nodes. A chunk's node is
// in its trailer; each list has a sentinel node of its own.
struct ChunkLink {
  u32 next;
  u32 prev;
};

// The last 20 bytes of every chunk of the area.
struct ChunkTrailer {
  u32 word0;  // pool chunk: free slots; code chunk: time stamp, high half
  u32 word1;  // pool chunk: free-slot list head; code chunk: code cursor
  ChunkLink link;
  u32 owner;  // the owning pool or allocator record, 0 for a free chunk
};
static_assert(sizeof(ChunkTrailer) == kChunkTrailerSize, "ChunkTrailer size");
static_assert(offsetof(ChunkTrailer, link) == 8, "ChunkTrailer link");
static_assert(offsetof(ChunkTrailer, owner) == 16, "ChunkTrailer owner");

VM_INLINE ChunkTrailer* chunkTrailer(u32 chunk) { return (ChunkTrailer*)(uptr)(chunk + kChunkTrailerOffset); }
VM_INLINE u32 chunkOfLink(u32 link) { return link - kChunkTrailerOffset - (u32)offsetof(ChunkTrailer, link); }
VM_INLINE u32 linkOfChunk(u32 chunk) { return chunk + kChunkTrailerOffset + (u32)offsetof(ChunkTrailer, link); }

// Owner kinds, the third word of every owner record.
enum OwnerKind : u32 {
  kOwnerRecordPool = 3,
  kOwnerRecordPoolSet = 4,
  kOwnerCodeAllocator = 5,
  kOwnerArena = 6,
};

// A pool of equal slots carved from chunks.
struct RecordPool {
  u32 callback;
  u32 id;
  u32 kind;  // kOwnerRecordPool
  LockWord lock;
  u32 slotSize;
  u32 alignment;
  u32 slotsPerChunk;
  ChunkLink fullChunks;  // sentinel: chunks without a free slot
  ChunkLink freeChunks;  // sentinel: chunks with free slots
  u32 used;
  u32 bitmapWords;       // the slot bitmap's words below the trailer
  u32 firstSlotOffset;   // the first slot from the chunk start
  u32 reserved[2];
};
static_assert(sizeof(RecordPool) == 64, "RecordPool size");
static_assert(offsetof(RecordPool, kind) == 8, "RecordPool kind");
static_assert(offsetof(RecordPool, lock) == 12, "RecordPool lock");
static_assert(offsetof(RecordPool, slotSize) == 16, "RecordPool slotSize");
static_assert(offsetof(RecordPool, fullChunks) == 28, "RecordPool fullChunks");
static_assert(offsetof(RecordPool, freeChunks) == 36, "RecordPool freeChunks");
static_assert(offsetof(RecordPool, used) == 44, "RecordPool used");

// A set of pools for a range of record sizes.
struct RecordPoolSet {
  u32 callback;
  u32 id;
  u32 kind;  // kOwnerRecordPoolSet
  LockWord lock;
  u32 poolCount;
  u32 pools;  // RecordPool array, reserved from the bump cursor
  u32 used;
  u32 reserved;
};
static_assert(sizeof(RecordPoolSet) == 32, "RecordPoolSet size");
static_assert(offsetof(RecordPoolSet, kind) == 8, "RecordPoolSet kind");
static_assert(offsetof(RecordPoolSet, poolCount) == 16, "RecordPoolSet poolCount");
static_assert(offsetof(RecordPoolSet, pools) == 20, "RecordPoolSet pools");

// The owner record of every code chunk.
struct CodeAllocatorOwner {
  u32 id;
  u32 codeKindId;
  u32 kind;  // kOwnerCodeAllocator
  LockWord lock;
};
static_assert(sizeof(CodeAllocatorOwner) == 16, "CodeAllocatorOwner size");
static_assert(offsetof(CodeAllocatorOwner, kind) == 8, "CodeAllocatorOwner kind");

// The pool of the translator's arena chunks (the chunks themselves are in
// the runtime heap).
struct ArenaChunkPool {
  LockWord lock;
  u32 head;        // first pooled chunk (an arena chunk), 0 when empty
  u32 reserved;
  u32 firstChunk;  // the pool's own block of chunks
  u32 lastChunk;
  u32 ready;
};
static_assert(sizeof(ArenaChunkPool) == 24, "ArenaChunkPool size");

enum : u32 { kPlacementClasses = 3 };

// The bookkeeping words at the start of the RuntimeStateRecord.
struct CodeCacheRegion {
  u32 idCounter;               // 0
  u32 regionStart;             // 4
  u32 regionEnd;               // 8
  u32 cursor;                  // 12 bump cursor
  u32 mark;                    // 16 the cursor after the fixed structures
  LockWord chunkLock;          // 20
  u32 chunksFit;               // 24 chunks that fit from the first chunk to the end
  u32 chunksCarved;            // 28
  u32 chunksFree;              // 32 chunks on the free list
  u32 pageMapEntries;          // 36
  ChunkLink freeChunks;        // 40 sentinel
  u32 firstChunk;              // 48
  u32 pageMap;                 // 52 u16 per 4 KB page of the region
  u32 chunkAreaReady;          // 56
  u32 arenaId;                 // 60
  CodeAllocatorOwner codeOwner;  // 64
  u32 codeGranularity;         // 80 (16)
  u32 recordAlignment;         // 84 (8)
  u32 currentCodeChunk[kPlacementClasses];  // 88
  ChunkLink fullCodeChunks;    // 100 sentinel
  u32 scanCursor;              // 108 the node after which the next reclaim walk starts
  u32 evictPosition;           // 112 the record being evicted
  u32 evictChunk;              // 116
  u32 canEvictCallback;        // 120
  u32 evictCallback;           // 124
  u32 codeAllocatorReady;      // 128
  ArenaChunkPool arenaPool;    // 132
  RecordPoolSet blockRecords;  // 156
  RecordPool pageEntryPool;    // 188
  LockWord coverageLock;       // 252
  u32 coverageBuckets;         // 256 16,384 record addresses
  u32 reserved[31];            // 260
};
static_assert(sizeof(CodeCacheRegion) == 384, "CodeCacheRegion size");
static_assert(offsetof(CodeCacheRegion, cursor) == 12, "cursor");
static_assert(offsetof(CodeCacheRegion, mark) == 16, "mark");
static_assert(offsetof(CodeCacheRegion, chunkLock) == 20, "chunkLock");
static_assert(offsetof(CodeCacheRegion, chunksFit) == 24, "chunksFit");
static_assert(offsetof(CodeCacheRegion, chunksCarved) == 28, "chunksCarved");
static_assert(offsetof(CodeCacheRegion, chunksFree) == 32, "chunksFree");
static_assert(offsetof(CodeCacheRegion, freeChunks) == 40, "freeChunks");
static_assert(offsetof(CodeCacheRegion, firstChunk) == 48, "firstChunk");
static_assert(offsetof(CodeCacheRegion, pageMap) == 52, "pageMap");
static_assert(offsetof(CodeCacheRegion, codeOwner) == 64, "codeOwner");
static_assert(offsetof(CodeCacheRegion, currentCodeChunk) == 88, "currentCodeChunk");
static_assert(offsetof(CodeCacheRegion, fullCodeChunks) == 100, "fullCodeChunks");
static_assert(offsetof(CodeCacheRegion, scanCursor) == 108, "scanCursor");
static_assert(offsetof(CodeCacheRegion, canEvictCallback) == 120, "canEvictCallback");
static_assert(offsetof(CodeCacheRegion, codeAllocatorReady) == 128, "codeAllocatorReady");
static_assert(offsetof(CodeCacheRegion, arenaPool) == 132, "arenaPool");
static_assert(offsetof(CodeCacheRegion, blockRecords) == 156, "blockRecords");
static_assert(offsetof(CodeCacheRegion, pageEntryPool) == 188, "pageEntryPool");
static_assert(offsetof(CodeCacheRegion, coverageLock) == 252, "coverageLock");
static_assert(offsetof(CodeCacheRegion, coverageBuckets) == 256, "coverageBuckets");

// ---------------------------------------------------------------------------
// The pc hashes.

enum : u32 {
  kBlockHashRows = 16384,
  kSideHashRows = 64,
  kCoverageBuckets = 16384,
};

// One row: the first BlockEntry of its chain (an address), the row's lock
// word and the last pc searched for here in vain.
struct BlockHashRow {
  volatile u32 head;
  LockWord lock;
  volatile u32 memo;
};
static_assert(sizeof(BlockHashRow) == 12, "BlockHashRow size");

VM_INLINE u32 blockHashRowOf(u32 pc) { return (pc + (pc >> 14) + (pc >> 12)) & (kBlockHashRows - 1); }
VM_INLINE u32 sideHashRowOf(u32 pc) { return (pc + (pc >> 6) + (pc >> 12)) & (kSideHashRows - 1); }

// ---------------------------------------------------------------------------
// The guest-module registry (libvelmora): which guest code images lie
// where, saved with the translations so that a later run knows which of
// them it may reuse (codecache/module_registry.h).

enum : u32 {
  kModuleRecords = 128,
  kModuleNameSize = 128,
  // flags
  kModuleCacheable = 1u << 0,
  kModuleWritten = 1u << 1,     // translated while not cacheable
  kModuleInvalidated = 1u << 2, // code in the range invalidated this run
  kModuleDigested = 1u << 3,    // digest holds the library file's MD5
};

struct ModuleRecord {
  u32 type;        // 0 runtime copy or self-mapped, 1 system, 2 application, 3 other path
  u32 kind;        // 1 loaded by the ARM loader, 2 runtime copy or self-mapped
  u32 start;
  u32 imageSize;   // the library's whole load size, 0 for kind 2
  u32 size;        // the registered range is start .. start + size - 1
  u32 flags;
  char name[kModuleNameSize];  // zero-filled, no terminator at 128 characters
  u32 next;        // next record of the list or the free list, 0 at the end
  u8 digest[16];
};
static_assert(sizeof(ModuleRecord) == 172, "ModuleRecord size");
static_assert(offsetof(ModuleRecord, type) == 0, "ModuleRecord type");
static_assert(offsetof(ModuleRecord, kind) == 4, "ModuleRecord kind");
static_assert(offsetof(ModuleRecord, start) == 8, "ModuleRecord start");
static_assert(offsetof(ModuleRecord, imageSize) == 12, "ModuleRecord imageSize");
static_assert(offsetof(ModuleRecord, size) == 16, "ModuleRecord size word");
static_assert(offsetof(ModuleRecord, flags) == 20, "ModuleRecord flags");
static_assert(offsetof(ModuleRecord, name) == 24, "ModuleRecord name");
static_assert(offsetof(ModuleRecord, next) == 152, "ModuleRecord next");
static_assert(offsetof(ModuleRecord, digest) == 156, "ModuleRecord digest");

struct ModuleRegistry {
  u32 head;         // registered records by ascending start, never overlapping
  u32 freeHead;
  u32 initialised;  // 1 once the free list has been built
  ModuleRecord records[kModuleRecords];
};
static_assert(sizeof(ModuleRegistry) == 22028, "ModuleRegistry size");
static_assert(offsetof(ModuleRegistry, freeHead) == 4, "ModuleRegistry freeHead");
static_assert(offsetof(ModuleRegistry, initialised) == 8, "ModuleRegistry initialised");
static_assert(offsetof(ModuleRegistry, records) == 12, "ModuleRegistry records");

// The record at the start of the translation area. libvelmora keeps the
// guest-module registry and the placement map of the guest library region
// after the block hash, so that one snapshot of the area's used part
// restores them with the translations.
enum : u32 {
  kStandaloneStateSize = 196992,
  kLibraryStateSize = 220328,
  kModuleRegistryOffset = 196992,
  kLibraryBlockMapOffset = 219020,
  kLibraryAllocatorOffset = 220300,
};
struct RuntimeStateRecord {
  CodeCacheRegion region;
  BlockHashRow blockHash[kBlockHashRows];
#if !VELMORA_STANDALONE
  ModuleRegistry modules;
  u32 libraryBlockMap[320];        // the library region's block map
  u32 libraryRegionAllocator[7];   // its LibraryRegionAllocator (bridge/native/library_region.h)
#endif
};
static_assert(offsetof(RuntimeStateRecord, blockHash) == 384, "block hash");
#if !VELMORA_STANDALONE
static_assert(offsetof(RuntimeStateRecord, modules) == kModuleRegistryOffset, "module registry");
static_assert(offsetof(RuntimeStateRecord, libraryBlockMap) == kLibraryBlockMapOffset, "library block map");
static_assert(offsetof(RuntimeStateRecord, libraryRegionAllocator) == kLibraryAllocatorOffset,
              "library region allocator");
#endif
#if VELMORA_STANDALONE
static_assert(sizeof(RuntimeStateRecord) == kStandaloneStateSize, "RuntimeStateRecord size (velmora)");
#else
static_assert(sizeof(RuntimeStateRecord) == kLibraryStateSize, "RuntimeStateRecord size");
#endif

// ---------------------------------------------------------------------------
// Cached blocks.

// A block's entry point and node of a pc hash chain; the InstallRecord
// holds the same 12 bytes with the host address in the emitter's buffer.
struct BlockEntry {
  u32 link;         // bits 0-22 next entry of the chain, 23-26 index in the block, 27 side entry
  u32 guestPc;      // bit 0 set for Thumb code
  u32 hostAddress;  // where translated code for the pc begins (its entry prologue)
};
static_assert(sizeof(BlockEntry) == 12, "BlockEntry size");
enum : u32 {
  kEntryIndexShift = 23,
  kEntryIndexMask = 0xFu << kEntryIndexShift,
  kEntrySideBit = 1u << 27,
};

// A block's exit slot.
struct BlockExit {
  volatile u32 link;    // bits 0-7 jump position, 8-30 next exit of the target's incoming chain, 31 busy
  volatile u32 target;  // the target guest pc while unlinked, the target BlockEntry while linked
};
static_assert(sizeof(BlockExit) == 8, "BlockExit size");
enum : u32 {
  kExitPositionMask = 0xFF,
  kExitChainShift = 8,
  kExitChainMask = kLinkIndexMask << kExitChainShift,
  kExitBusyBit = 1u << 31,
};

// The 16-byte header; the entries, the exits, the jump-offset table, the
// host-to-guest pc map, the page-reference words and the data area follow
// it in that order.
struct CachedBlock {
  LockWord lock;
  volatile u16 mapAndEntries;   // bits 0-11 pc-map size in bytes, 12-15 entry count
  volatile u16 exitsAndFlags;   // bits 0-4 exits, 5-8 page references, 9 superseded, 15 pinned
  volatile u32 chainAndTable;   // bits 0-22 incoming chain head, 23-28 table words, 29 wide, 30 block kind
  volatile u32 codeAllocation;  // its CodeAllocation
};
static_assert(sizeof(CachedBlock) == 16, "CachedBlock header size");
static_assert(offsetof(CachedBlock, mapAndEntries) == 4, "map size and entries");
static_assert(offsetof(CachedBlock, exitsAndFlags) == 6, "exits and flags");
static_assert(offsetof(CachedBlock, chainAndTable) == 8, "incoming chain");
static_assert(offsetof(CachedBlock, codeAllocation) == 12, "code allocation");
enum : u32 {
  kBlockMapSizeMask = 0xFFF,
  kBlockEntryCountShift = 12,
  kBlockExitCountMask = 0x1F,
  kBlockPageCountShift = 5,
  kBlockPageCountMask = 0xF << kBlockPageCountShift,
  kBlockSupersededBit = 1u << 9,
  kBlockPinnedBit = 1u << 15,
  kBlockTableWordsShift = 23,
  kBlockTableWordsMask = 0x3Fu << kBlockTableWordsShift,
  kBlockWideTableBit = 1u << 29,
  kBlockKindBit = 1u << 30,
};

VM_INLINE u32 blockEntryCount(const CachedBlock* b) { return b->mapAndEntries >> kBlockEntryCountShift; }
VM_INLINE u32 blockMapSize(const CachedBlock* b) { return b->mapAndEntries & kBlockMapSizeMask; }
VM_INLINE u32 blockExitCount(const CachedBlock* b) { return b->exitsAndFlags & kBlockExitCountMask; }
VM_INLINE u32 blockPageCount(const CachedBlock* b) {
  return (b->exitsAndFlags & kBlockPageCountMask) >> kBlockPageCountShift;
}
VM_INLINE u32 blockTableWords(const CachedBlock* b) {
  return (b->chainAndTable & kBlockTableWordsMask) >> kBlockTableWordsShift;
}
VM_INLINE BlockEntry* blockEntries(CachedBlock* b) { return (BlockEntry*)(b + 1); }
VM_INLINE BlockExit* blockExits(CachedBlock* b) { return (BlockExit*)(blockEntries(b) + blockEntryCount(b)); }
VM_INLINE u8* blockJumpTable(CachedBlock* b) { return (u8*)(blockExits(b) + blockExitCount(b)); }
VM_INLINE u8* blockPcMap(CachedBlock* b) { return blockJumpTable(b) + 4 * blockTableWords(b); }
// The page-reference words follow the map without alignment.
VM_INLINE u8* blockPageRefs(CachedBlock* b) { return blockPcMap(b) + blockMapSize(b); }
VM_INLINE u32 entryIndex(const BlockEntry* e) { return (e->link & kEntryIndexMask) >> kEntryIndexShift; }
VM_INLINE CachedBlock* blockOfEntry(const BlockEntry* e) {
  return (CachedBlock*)((u8*)e - 12 * entryIndex(e) - 16);
}

VM_INLINE u32 loadUnaligned32(const u8* p) {
  u32 v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
VM_INLINE void storeUnaligned32(u8* p, u32 v) { __builtin_memcpy(p, &v, 4); }

// The record that heads a block's code in a code chunk; the word just below
// it (below the extra words of the large form) holds the owning block.
struct CodeAllocation {
  u32 codeAddress;
  u16 sizeAndAlign;  // bit 0 large; small: bits 1-9 size in 4-byte units, 10-15 alignment / 8
  u8 roundedSize8;   // small: rounded size / 8
  u8 recordSize8;    // bits 0-6 record size / 8 (small form), bit 7 freed
};
static_assert(sizeof(CodeAllocation) == 8, "CodeAllocation size");
enum : u32 {
  kCodeLargeBit = 1,
  kCodeFreedBit = 0x80,
};
// The large form's four 16-bit values in the 8 bytes below the record.
struct CodeAllocationLarge {
  u16 size4;
  u16 align8;
  u16 rounded8;
  u16 record8;
};
static_assert(sizeof(CodeAllocationLarge) == 8, "CodeAllocationLarge size");

// ---------------------------------------------------------------------------
// Page coverage.

struct PageCoverageRecord {
  u32 next;
  u32 masks[7];
  u32 blocks[7];
  u32 pageNumber;
};
static_assert(sizeof(PageCoverageRecord) == 64, "PageCoverageRecord size");
static_assert(offsetof(PageCoverageRecord, masks) == 4, "coverage masks");
static_assert(offsetof(PageCoverageRecord, blocks) == 32, "coverage blocks");
static_assert(offsetof(PageCoverageRecord, pageNumber) == 60, "coverage page number");

// ---------------------------------------------------------------------------
// The translation area and its links.

// The RuntimeStateRecord's address (the start of the translation area).
extern u32 runtimeStateRecord;

VM_INLINE RuntimeStateRecord* runtimeState() { return (RuntimeStateRecord*)(uptr)runtimeStateRecord; }
VM_INLINE CodeCacheRegion* cacheRegion() { return &runtimeState()->region; }
VM_INLINE u32 linkIndexOf(const volatile void* p) {
  return p ? (((u32)(uptr)p - runtimeStateRecord) >> 2) & kLinkIndexMask : 0;
}
VM_INLINE u32 linkAddressOf(u32 index) { return index ? runtimeStateRecord + 4 * index : 0; }
