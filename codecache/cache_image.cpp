#include "codecache/cache_image.h"

#if !VELMORA_STANDALONE

#include "codecache/cache_records.h"
#include "codecache/code_memory.h"
#include "codecache/install_record.h"
#include "codecache/module_registry.h"
#include "runtime/rtlibc.h"
#include "runtime/startup.h"

namespace {

// The image is read and written only through addresses of the area it will
// be copied to; every access is bounds-checked against the image, and a
// read outside it fails the check (and yields 0), so the walks below may
// follow any word they find.
struct ImageView {
  u8* bytes;
  u32 size;
  u32 base;  // the address of bytes[0] once adopted
  bool failed;

  bool holds(u32 a, u32 n) const { return a - base <= size && n <= size - (a - base); }
  u32 word(u32 a) {
    if (!holds(a, 4)) return fail(), 0;
    return loadUnaligned32(bytes + (a - base));
  }
  u32 half(u32 a) {
    if (!holds(a, 2)) return fail(), 0;
    return (u32)bytes[a - base] | ((u32)bytes[a - base + 1] << 8);
  }
  u32 byte(u32 a) {
    if (!holds(a, 1)) return fail(), 0;
    return bytes[a - base];
  }
  void put(u32 a, u32 v) {
    if (holds(a, 4)) storeUnaligned32(bytes + (a - base), v);
  }
  void putHalf(u32 a, u32 v) {
    if (holds(a, 2)) bytes[a - base] = (u8)v, bytes[a - base + 1] = (u8)(v >> 8);
  }
  void fail() { failed = true; }
};

VM_INLINE u32 roundUp(u32 v, u32 a) { return (v + a - 1) & ~(a - 1); }
VM_INLINE bool isPowerOfTwo(u32 v) { return v && !(v & (v - 1)); }

enum : u32 {
  // The area is at most the first 32 MB of the code-cache area, so no
  // image has more chunks than these.
  kMaxImageChunks = kTranslationAreaPart / kChunkSize,
  kTrailerWord0 = kChunkTrailerOffset + offsetof(ChunkTrailer, word0),
  kTrailerWord1 = kChunkTrailerOffset + offsetof(ChunkTrailer, word1),
  kTrailerNext = kChunkTrailerOffset + offsetof(ChunkTrailer, link) + offsetof(ChunkLink, next),
  kTrailerPrev = kChunkTrailerOffset + offsetof(ChunkTrailer, link) + offsetof(ChunkLink, prev),
  kTrailerOwner = kChunkTrailerOffset + offsetof(ChunkTrailer, owner),
  // RecordPool and RecordPoolSet fields.
  kPoolCallback = offsetof(RecordPool, callback),
  kPoolKind = offsetof(RecordPool, kind),
  kPoolLock = offsetof(RecordPool, lock),
  kPoolSlotSize = offsetof(RecordPool, slotSize),
  kPoolAlignment = offsetof(RecordPool, alignment),
  kPoolSlotsPerChunk = offsetof(RecordPool, slotsPerChunk),
  kPoolFullChunks = offsetof(RecordPool, fullChunks),
  kPoolFreeChunks = offsetof(RecordPool, freeChunks),
  kPoolUsed = offsetof(RecordPool, used),
  kPoolBitmapWords = offsetof(RecordPool, bitmapWords),
  kPoolFirstSlotOffset = offsetof(RecordPool, firstSlotOffset),
  kSetPoolCount = offsetof(RecordPoolSet, poolCount),
  kSetPools = offsetof(RecordPoolSet, pools),
  kSetUsed = offsetof(RecordPoolSet, used),
  // CachedBlock header bits that no code sets.
  kBlockUnknownFlags = 0x7C00,
  kBlockUnknownChainBits = 1u << 31,
  kEntryUnknownBits = 0xF0000000u,
  kEntryPrologueImmediate = 6,  // the entry's own address inside its prologue
  kEntryPrologueSize = 10,
  kModuleKnownFlags = kModuleCacheable | kModuleWritten | kModuleInvalidated | kModuleDigested,
  // The library region's allocator header and block map.
  kLibraryMapBlocks = VM_ARRAY_SIZE(RuntimeStateRecord::libraryBlockMap),
  kLibraryMapBlockSize = 0x100000,
  kLibraryMapHighestOrder = 9,
  kAllocatorWords = VM_ARRAY_SIZE(RuntimeStateRecord::libraryRegionAllocator),
};

// One decoded CodeAllocation record.
struct CodeRecord {
  u32 codeAddress;
  u32 size;
  u32 rounded;
  u32 alignment;
  u32 recordSize;
  u32 ownerWord;  // the address of the word that names the owning block
  bool freed;
};

struct ImageChecker {
  ImageView v;
  u32 areaEnd;
  // The region words, once they are known to be sound.
  u32 regionStart, regionEnd, cursor, mark, firstChunk, chunksCarved;
  u32 pools, poolCount, coveragePool, codeOwner;
  u32 seenChunks[kMaxImageChunks / 32];
  // Counts that the cross checks must meet.
  u32 liveBlocks, ownedCode, linkedExits, hashableEntries, coverageRecords;

  bool ok() const { return !v.failed; }
  bool refuse() {
    v.fail();
    return false;
  }
  VM_INLINE u32 word(u32 a) { return v.word(a); }

  // ---------------------------------------------------------------------
  // The region words.

  // [a, a + n) inside the region's fixed structures (below the mark).
  bool fixedArray(u32 a, u32 n, u32 alignment) {
    return a >= regionStart && a <= mark && n <= mark - a && a % alignment == 0;
  }

  bool checkRegion() {
    const u32 b = v.base;
    if (v.size < sizeof(RuntimeStateRecord) || b % 4 != 0 || areaEnd <= b || v.size > areaEnd - b) return refuse();
    regionStart = word(b + offsetof(CodeCacheRegion, regionStart));
    regionEnd = word(b + offsetof(CodeCacheRegion, regionEnd));
    cursor = word(b + offsetof(CodeCacheRegion, cursor));
    mark = word(b + offsetof(CodeCacheRegion, mark));
    firstChunk = word(b + offsetof(CodeCacheRegion, firstChunk));
    chunksCarved = word(b + offsetof(CodeCacheRegion, chunksCarved));
    u32 chunksFit = word(b + offsetof(CodeCacheRegion, chunksFit));
    u32 stateEnd = b + (u32)sizeof(RuntimeStateRecord);
    if (regionStart < stateEnd || regionStart > mark || mark > firstChunk || firstChunk > cursor ||
        cursor > regionEnd || regionEnd > areaEnd || regionEnd % 8 != 0)
      return refuse();
    // The image reaches the bump cursor: everything carved is in it.
    if (cursor - b > v.size) return refuse();
    if (firstChunk != roundUp(mark, 4096)) return refuse();
    u32 fit = regionEnd > firstChunk ? (regionEnd - firstChunk - 1) / kChunkSize : 0;
    if (chunksFit != fit || chunksCarved > chunksFit || chunksCarved > kMaxImageChunks) return refuse();
    if (cursor - firstChunk != chunksCarved * kChunkSize) return refuse();
    if (word(b + offsetof(CodeCacheRegion, chunksFree)) > chunksCarved) return refuse();
    if (word(b + offsetof(CodeCacheRegion, chunkAreaReady)) != 1 ||
        word(b + offsetof(CodeCacheRegion, codeAllocatorReady)) != 1)
      return refuse();
    if (word(b + offsetof(CodeCacheRegion, codeGranularity)) != 16 ||
        word(b + offsetof(CodeCacheRegion, recordAlignment)) != kBlockRecordAlign)
      return refuse();
    u32 entries = word(b + offsetof(CodeCacheRegion, pageMapEntries));
    if (entries != (regionEnd - regionStart) / 4096 + 1) return refuse();
    if (!fixedArray(word(b + offsetof(CodeCacheRegion, pageMap)), 2 * entries, 4)) return refuse();
    if (!fixedArray(word(b + offsetof(CodeCacheRegion, coverageBuckets)), 4 * kCoverageBuckets, 4)) return refuse();
    codeOwner = b + offsetof(CodeCacheRegion, codeOwner);
    if (word(codeOwner + offsetof(CodeAllocatorOwner, kind)) != kOwnerCodeAllocator) return refuse();
    u32 set = b + offsetof(CodeCacheRegion, blockRecords);
    pools = word(set + kSetPools);
    poolCount = word(set + kSetPoolCount);
    if (word(set + kPoolKind) != kOwnerRecordPoolSet || word(set + kSetUsed) > 1) return refuse();
    if (poolCount == 0 || poolCount > kBlockRecordPoolRoom ||
        !fixedArray(pools, kBlockRecordPoolRoom * sizeof(RecordPool), 8))
      return refuse();
    coveragePool = b + offsetof(CodeCacheRegion, pageEntryPool);
    if (!checkPoolHeader(coveragePool, sizeof(PageCoverageRecord))) return false;
    u32 previousSize = 0;
    for (u32 i = 0; i < poolCount; i++) {
      u32 p = pools + i * (u32)sizeof(RecordPool);
      if (!checkPoolHeader(p, sizeof(CachedBlock))) return false;
      // allocRecord takes the first pool whose slots are large enough.
      if (word(p + kPoolSlotSize) <= previousSize) return refuse();
      previousSize = word(p + kPoolSlotSize);
    }
    return ok();
  }

  // A pool's numbers as initRecordPool derives them from its slot size.
  bool checkPoolHeader(u32 p, u32 smallest) {
    u32 s = word(p + kPoolSlotSize), alignment = word(p + kPoolAlignment);
    if (word(p + kPoolKind) != kOwnerRecordPool || word(p + kPoolUsed) > 1 || word(p + kPoolFirstSlotOffset) != 0)
      return refuse();
    if (!isPowerOfTwo(alignment) || alignment > 16 || s < smallest || s % alignment != 0 ||
        s > kChunkSize - kChunkTrailerSize - 4)
      return refuse();
    u32 n = (kChunkSize - kChunkTrailerSize) / s;
    u32 words = (n + 31) / 32;
    u32 perChunk = (kChunkSize - kChunkTrailerSize - 4 * words) / s;
    if (word(p + kPoolBitmapWords) != words || word(p + kPoolSlotsPerChunk) != perChunk || perChunk == 0)
      return refuse();
    return ok();
  }

  // ---------------------------------------------------------------------
  // Chunks.

  bool isBlockPool(u32 owner) const {
    return owner - pools < poolCount * sizeof(RecordPool) && (owner - pools) % sizeof(RecordPool) == 0;
  }
  // The carved chunk that holds address a, or 0.
  u32 chunkHolding(u32 a) const {
    if (a - firstChunk >= chunksCarved * kChunkSize) return 0;
    return firstChunk + (a - firstChunk) / kChunkSize * kChunkSize;
  }
  // Marks a chunk as reached by one list: each carved chunk has one place.
  bool takeChunk(u32 chunk) {
    if (chunk - firstChunk >= chunksCarved * kChunkSize || (chunk - firstChunk) % kChunkSize != 0) return refuse();
    u32 i = (chunk - firstChunk) / kChunkSize;
    if (seenChunks[i / 32] & (1u << (i % 32))) return refuse();
    seenChunks[i / 32] |= 1u << (i % 32);
    return true;
  }

  enum ListKind : u32 { kFreeList, kPoolList, kFullPoolList, kCodeList };

  // A circular list through chunk trailers from a sentinel node: every
  // node a carved chunk's link, linked both ways, its chunk owned by owner;
  // the number of nodes.
  u32 walkChunkList(u32 sentinel, u32 owner, ListKind kind, u32 pool, u32* scanFound) {
    u32 previous = sentinel, count = 0;
    for (u32 node = word(sentinel); ok() && node != sentinel; node = word(node)) {
      u32 chunk = chunkOfLink(node);
      if (++count > chunksCarved || !takeChunk(chunk)) return refuse(), 0;
      if (word(node + 4) != previous || word(chunk + kTrailerOwner) != owner) return refuse(), 0;
      if (kind == kCodeList) {
        if (scanFound && word(v.base + offsetof(CodeCacheRegion, scanCursor)) == node) *scanFound = 1;
        checkCodeChunk(chunk);
      } else if (kind != kFreeList) {
        checkPoolChunk(pool, chunk, kind == kFullPoolList);
      }
      previous = node;
    }
    if (ok() && word(sentinel + 4) != previous) refuse();
    return count;
  }

  // A pool chunk: its bitmap, its free-slot list and free count agree.
  void checkPoolChunk(u32 p, u32 chunk, bool full) {
    u32 s = word(p + kPoolSlotSize), perChunk = word(p + kPoolSlotsPerChunk), words = word(p + kPoolBitmapWords);
    u32 bitmap = chunk + kChunkTrailerOffset - 4 * words;
    u32 used = 0;
    for (u32 i = 0; i < words; i++) {
      u32 bits = word(bitmap + 4 * i);
      u32 valid = perChunk - 32 * i >= 32 ? ~0u : (1u << (perChunk - 32 * i)) - 1;
      if (bits & ~valid) return (void)refuse();
      used += (u32)__builtin_popcount(bits);
    }
    u32 freeCount = word(chunk + kTrailerWord0);
    if (freeCount != perChunk - used) return (void)refuse();
    if (full ? freeCount != 0 : freeCount == 0 || freeCount == perChunk) return (void)refuse();
    u32 steps = 0;
    for (u32 slot = word(chunk + kTrailerWord1); ok() && slot; slot = word(slot)) {
      u32 offset = slot - chunk;
      u32 i = offset / s;
      if (++steps > freeCount || offset % s != 0 || i >= perChunk) return (void)refuse();
      if (word(bitmap + 4 * (i / 32)) & (1u << (i % 32))) return (void)refuse();
    }
    if (steps != freeCount) return (void)refuse();
    if (p == coveragePool) coverageRecords += used;
  }

  bool checkChunks() {
    const u32 b = v.base;
    u32 freeCount = walkChunkList(b + offsetof(CodeCacheRegion, freeChunks), 0, kFreeList, 0, nullptr);
    if (ok() && freeCount != word(b + offsetof(CodeCacheRegion, chunksFree))) return refuse();
    for (u32 i = 0; ok() && i <= poolCount; i++) {
      u32 p = i < poolCount ? pools + i * (u32)sizeof(RecordPool) : coveragePool;
      walkChunkList(p + kPoolFullChunks, p, kFullPoolList, p, nullptr);
      walkChunkList(p + kPoolFreeChunks, p, kPoolList, p, nullptr);
    }
    for (u32 c = 0; ok() && c < kPlacementClasses; c++) {
      u32 chunk = word(b + offsetof(CodeCacheRegion, currentCodeChunk) + 4 * c);
      if (!takeChunk(chunk)) return false;
      if (word(chunk + kTrailerOwner) != codeOwner || word(chunk + kTrailerNext) || word(chunk + kTrailerPrev))
        return refuse();
      checkCodeChunk(chunk);
    }
    u32 scanFound = 0;
    u32 sentinel = b + offsetof(CodeCacheRegion, fullCodeChunks);
    walkChunkList(sentinel, codeOwner, kCodeList, 0, &scanFound);
    u32 scan = word(b + offsetof(CodeCacheRegion, scanCursor));
    if (scan != 0 && scan != sentinel && !scanFound) return refuse();
    // Every carved chunk is free, a pool's or a code chunk.
    for (u32 i = 0; ok() && i < chunksCarved; i++)
      if (!(seenChunks[i / 32] & (1u << (i % 32)))) return refuse();
    return ok();
  }

  // ---------------------------------------------------------------------
  // Code chunks and their CodeAllocation records.

  // The record at pos, with the sizes its form gives (codeAllocationSize,
  // codeRecordSize, codeOwnerWord).
  bool decodeCodeRecord(u32 pos, CodeRecord* r) {
    u32 sizeAndAlign = v.half(pos + 4), rounded8 = v.byte(pos + 6), record8 = v.byte(pos + 7);
    r->codeAddress = word(pos);
    r->freed = (record8 & kCodeFreedBit) != 0;
    if (sizeAndAlign & kCodeLargeBit) {
      if (sizeAndAlign != kCodeLargeBit || rounded8 != 0 || (record8 & ~kCodeFreedBit) != 0) return refuse();
      r->size = 4 * v.half(pos - 8);
      r->alignment = 8 * v.half(pos - 6);
      r->rounded = 8 * v.half(pos - 4);
      r->recordSize = 8 * v.half(pos - 2);
      r->ownerWord = pos - 12;
      if (r->recordSize != r->alignment + 16 || r->recordSize < 24) return refuse();
    } else {
      r->size = 4 * ((sizeAndAlign >> 1) & 0x1FF);
      r->alignment = 8 * (sizeAndAlign >> 10);
      r->rounded = 8 * rounded8;
      r->recordSize = 8 * (record8 & 0x7F);
      r->ownerWord = pos - 4;
      if (r->recordSize != r->alignment + 8 || r->recordSize < 16) return refuse();
    }
    return ok();
  }

  // The records from the first one down to the record cursor: sizes that
  // fit, code that lies in order between the chunk's start and its code
  // cursor, and each live record's owner a block that names it back.
  void checkCodeChunk(u32 chunk) {
    u32 top = word(chunk + kCodeTopCursorOffset), codeCursor = word(chunk + kTrailerWord1);
    if (top < chunk || top > chunk + kCodeTopStart || codeCursor < chunk || codeCursor > top + 8)
      return (void)refuse();
    u32 codeEnd = chunk;
    u32 steps = 0;
    for (u32 pos = chunk + kCodeTopStart; ok() && pos > top;) {
      CodeRecord r;
      if (++steps > kChunkSize / 16 || !decodeCodeRecord(pos, &r)) return (void)refuse();
      if (pos - top < r.recordSize) return (void)refuse();
      u32 placement = r.alignment > 16 ? r.alignment : 16;
      if (r.codeAddress < codeEnd || r.codeAddress > codeCursor || r.codeAddress % placement != 0 ||
          r.rounded % 16 != 0 || r.size > r.rounded || r.rounded > codeCursor - r.codeAddress)
        return (void)refuse();
      codeEnd = r.codeAddress + r.rounded;
      if (!r.freed) {
        u32 owner = word(r.ownerWord);
        if (owner) {
          if (liveSlot(owner, true) != owner || word(owner + offsetof(CachedBlock, codeAllocation)) != pos)
            return (void)refuse();
          ownedCode++;
        }
      }
      pos -= r.recordSize;
      if (pos < top) return (void)refuse();
    }
    if (ok() && codeCursor != codeEnd) refuse();
  }

  // ---------------------------------------------------------------------
  // Pool slots.

  // The allocated slot of a block-record pool (blocks) or of the coverage
  // pool that holds a, or 0.
  u32 liveSlot(u32 a, bool blocks) {
    u32 chunk = chunkHolding(a);
    if (!chunk) return 0;
    u32 owner = word(chunk + kTrailerOwner);
    if (blocks ? !isBlockPool(owner) : owner != coveragePool) return 0;
    u32 s = word(owner + kPoolSlotSize), perChunk = word(owner + kPoolSlotsPerChunk);
    u32 i = (a - chunk) / s;
    if (i >= perChunk) return 0;
    u32 bitmap = chunk + kChunkTrailerOffset - 4 * word(owner + kPoolBitmapWords);
    if (!(word(bitmap + 4 * (i / 32)) & (1u << (i % 32)))) return 0;
    return chunk + i * s;
  }
  u32 slotSizeOf(u32 slot) { return word(word(chunkHolding(slot) + kTrailerOwner) + kPoolSlotSize); }

  // Calls fn for every allocated slot of the block-record pools.
  template <typename Fn>
  void forEachBlock(Fn fn) {
    for (u32 c = 0; ok() && c < chunksCarved; c++) {
      u32 chunk = firstChunk + c * kChunkSize;
      u32 owner = word(chunk + kTrailerOwner);
      if (!isBlockPool(owner)) continue;
      u32 s = word(owner + kPoolSlotSize), perChunk = word(owner + kPoolSlotsPerChunk);
      u32 bitmap = chunk + kChunkTrailerOffset - 4 * word(owner + kPoolBitmapWords);
      for (u32 i = 0; ok() && i < perChunk; i++)
        if (word(bitmap + 4 * (i / 32)) & (1u << (i % 32))) fn(chunk + i * s, s);
    }
  }

  // ---------------------------------------------------------------------
  // Cached blocks.

  struct BlockLayout {
    u32 entries, exits, tableWords, mapSize, pageRefs;
    u32 entryStart, exitStart, table, map, refs;
    u32 code, codeSize;
  };

  bool layoutOf(u32 b, BlockLayout* l) {
    u32 mapAndEntries = v.half(b + 4), exitsAndFlags = v.half(b + 6), chain = word(b + 8);
    l->entries = mapAndEntries >> kBlockEntryCountShift;
    l->mapSize = mapAndEntries & kBlockMapSizeMask;
    l->exits = exitsAndFlags & kBlockExitCountMask;
    l->pageRefs = (exitsAndFlags & kBlockPageCountMask) >> kBlockPageCountShift;
    l->tableWords = (chain & kBlockTableWordsMask) >> kBlockTableWordsShift;
    l->entryStart = b + 16;
    l->exitStart = l->entryStart + 12 * l->entries;
    l->table = l->exitStart + 8 * l->exits;
    l->map = l->table + 4 * l->tableWords;
    l->refs = l->map + l->mapSize;
    if ((exitsAndFlags & kBlockUnknownFlags) || (chain & kBlockUnknownChainBits)) return refuse();
    if (l->entries > kInstallMaxEntries || l->exits > kInstallMaxExits) return refuse();
    if (l->refs + 4 * l->pageRefs - b > slotSizeOf(b)) return refuse();
    u32 ca = word(b + offsetof(CachedBlock, codeAllocation));
    CodeRecord r;
    if (!ca || !decodeCodeRecord(ca, &r) || r.freed || word(r.ownerWord) != b) return refuse();
    l->code = r.codeAddress;
    l->codeSize = r.size;
    return ok();
  }

  // A host address of the block's code with room for an entry prologue.
  bool inCode(const BlockLayout& l, u32 host) const {
    return host - l.code < l.codeSize && l.codeSize - (host - l.code) >= kEntryPrologueSize;
  }

  // The parts of one block that need nothing of the others.
  void checkBlockAlone(u32 b) {
    BlockLayout l;
    if (!layoutOf(b, &l)) return;
    liveBlocks++;
    for (u32 i = 0; i < l.entries; i++) {
      u32 e = l.entryStart + 12 * i;
      u32 link = word(e), pc = word(e + 4), host = word(e + 8);
      if ((link & kEntryUnknownBits) || (link & kEntryIndexMask) >> kEntryIndexShift != i) return (void)refuse();
      if (host && !inCode(l, host)) return (void)refuse();
      if (link & kEntrySideBit) continue;
      // Installation wrote the entry's address into its prologue.
      if (host && word(host + kEntryPrologueImmediate) != e) return (void)refuse();
      if (pc) hashableEntries++;
    }
    // Each exit's jump site (the one that linking patches) lies in the
    // code; an exit without a jump has an empty link word and no site.
    for (u32 k = 0; k < l.exits; k++) {
      u32 link = word(l.exitStart + 8 * k);
      u32 position = link & kExitPositionMask;
      u32 offset = position;
      if (word(b + 8) & kBlockWideTableBit) {
        if (position >= 2 * l.tableWords) {
          if (link == 0 && !inArea(word(l.exitStart + 8 * k + 4))) continue;
          return (void)refuse();
        }
        offset = v.half(l.table + 2 * position);
      }
      if (offset > l.codeSize || l.codeSize - offset < 4) return (void)refuse();
    }
    checkPcMap(l);
  }

  // The host-to-guest pc map (codecache/pc_map.h): its stored size within
  // its field, each item whole before that size, every segment start naming
  // an entry of the block.
  void checkPcMap(const BlockLayout& l) {
    if (l.mapSize < 4) return (void)refuse();
    u32 stored = word(l.map);
    if (stored < 4 || stored > l.mapSize) return (void)refuse();
    for (u32 i = 4; ok() && i < stored;) {
      u32 b = v.byte(l.map + i), length;
      if (!(b & 1))
        length = 4;
      else if ((b & 3) == 3)
        length = 1;
      else if ((b & 15) == 5)
        length = (b >> 4) < l.entries ? 1 : 0;
      else if ((b & 15) == 9 || (b & 15) == 0xD)
        length = 2;
      else
        length = 4;  // low nibble 1
      if (length == 0 || length > stored - i) return (void)refuse();
      i += length;
    }
  }

  // A BlockEntry of a live block: the entry's block, or 0.
  u32 blockOfEntryAt(u32 a) {
    u32 b = liveSlot(a, true);
    if (!b || a - b < 16 || (a - b - 16) % 12 != 0) return 0;
    u32 i = (a - b - 16) / 12;
    return i < (v.half(b + 4) >> kBlockEntryCountShift) ? b : 0;
  }
  // An exit slot of a live block: the exit's block, or 0.
  u32 blockOfExitAt(u32 a) {
    u32 b = liveSlot(a, true);
    if (!b) return 0;
    u32 exits = b + 16 + 12 * (v.half(b + 4) >> kBlockEntryCountShift);
    if (a < exits || (a - exits) % 8 != 0) return 0;
    return (a - exits) / 8 < (v.half(b + 6) & kBlockExitCountMask) ? b : 0;
  }
  bool inArea(u32 a) const { return a - v.base < areaEnd - v.base; }

  // The links between blocks, the page references and the coverage
  // records that name the block.
  void checkBlockLinks(u32 b) {
    BlockLayout l;
    if (!layoutOf(b, &l)) return;
    for (u32 k = 0; ok() && k < l.exits; k++) {
      u32 x = l.exitStart + 8 * k;
      u32 link = word(x), target = word(x + 4);
      if (!inArea(target)) {
        // Unlinked: a guest pc, on no incoming chain.
        if (link & kExitChainMask) return (void)refuse();
        continue;
      }
      u32 t = blockOfEntryAt(target);
      if (!t) return (void)refuse();
      u32 host = word(target + 8);
      if (!host) return (void)refuse();
      // The jump is patched to the target entry's code.
      u32 offset = link & kExitPositionMask;
      if (word(b + 8) & kBlockWideTableBit) offset = v.half(l.table + 2 * offset);
      u32 site = l.code + offset;
      if (site + 4 + word(site) != host) return (void)refuse();
      linkedExits++;
    }
    for (u32 i = 0; ok() && i < l.pageRefs; i++) {
      u32 rec = word(l.refs + 4 * i);
      if (!rec) continue;
      if (liveSlot(rec, false) != rec || !coverageNames(rec, b)) return (void)refuse();
    }
  }

  bool coverageNames(u32 rec, u32 b) {
    for (u32 k = 0; k < 7; k++)
      if (word(rec + offsetof(PageCoverageRecord, blocks) + 4 * k) == b &&
          word(rec + offsetof(PageCoverageRecord, masks) + 4 * k))
        return true;
    return false;
  }
  bool blockRefers(u32 b, u32 rec) {
    BlockLayout l;
    if (!layoutOf(b, &l)) return false;
    for (u32 i = 0; i < l.pageRefs; i++)
      if (word(l.refs + 4 * i) == rec) return true;
    return false;
  }

  // Each block's incoming chain: exits linked to an entry of that block,
  // all of them, each once. The chains share one budget, the number of
  // linked exits, so a cycle anywhere exhausts it.
  void checkIncomingChain(u32 b, u32* budget) {
    for (u32 index = word(b + 8) & kLinkIndexMask; ok() && index;) {
      u32 x = v.base + 4 * index;
      if (*budget == 0 || !blockOfExitAt(x)) return (void)refuse();
      --*budget;
      u32 target = word(x + 4);
      if (!inArea(target) || blockOfEntryAt(target) != b) return (void)refuse();
      index = (word(x) & kExitChainMask) >> kExitChainShift;
    }
  }

  bool checkBlocks() {
    forEachBlock([this](u32 b, u32) { checkBlockAlone(b); });
    // A code record names each block (checkCodeChunk saw each owner name
    // its record back): the blocks' code allocations are those records.
    if (!ok() || ownedCode != liveBlocks) return refuse();
    forEachBlock([this](u32 b, u32) { checkBlockLinks(b); });
    u32 budget = linkedExits;
    forEachBlock([this, &budget](u32 b, u32) { checkIncomingChain(b, &budget); });
    if (ok() && budget != 0) return refuse();
    return ok();
  }

  // ---------------------------------------------------------------------
  // The block hash, the page coverage and the page map.

  bool checkBlockHash() {
    u32 budget = hashableEntries;
    for (u32 row = 0; ok() && row < kBlockHashRows; row++) {
      u32 rowAddress = v.base + offsetof(RuntimeStateRecord, blockHash) + row * (u32)sizeof(BlockHashRow);
      for (u32 e = word(rowAddress); ok() && e;) {
        if (budget == 0) return refuse();
        budget--;
        u32 link = word(e), pc = word(e + 4);
        if (!blockOfEntryAt(e) || (link & kEntrySideBit) || pc == 0 || blockHashRowOf(pc) != row || !word(e + 8))
          return refuse();
        e = linkAddressIn(link & kLinkIndexMask);
      }
    }
    return ok();
  }
  u32 linkAddressIn(u32 index) const { return index ? v.base + 4 * index : 0; }

  bool checkCoverage() {
    u32 buckets = word(v.base + offsetof(CodeCacheRegion, coverageBuckets));
    u32 budget = coverageRecords;
    for (u32 bucket = 0; ok() && bucket < kCoverageBuckets; bucket++) {
      for (u32 rec = word(buckets + 4 * bucket); ok() && rec; rec = word(rec)) {
        if (budget == 0 || liveSlot(rec, false) != rec) return refuse();
        budget--;
        if ((word(rec + offsetof(PageCoverageRecord, pageNumber)) & (kCoverageBuckets - 1)) != bucket)
          return refuse();
        bool empty = true;
        for (u32 k = 0; k < 7; k++) {
          u32 mask = word(rec + offsetof(PageCoverageRecord, masks) + 4 * k);
          u32 block = word(rec + offsetof(PageCoverageRecord, blocks) + 4 * k);
          if (!mask != !block) return refuse();
          if (!block) continue;
          empty = false;
          if (liveSlot(block, true) != block || !blockRefers(block, rec)) return refuse();
        }
        if (empty) return refuse();
      }
    }
    // Every allocated coverage record is on its bucket's chain.
    if (ok() && budget != 0) return refuse();
    return ok();
  }

  bool checkPageMap() {
    u32 map = word(v.base + offsetof(CodeCacheRegion, pageMap));
    u32 entries = word(v.base + offsetof(CodeCacheRegion, pageMapEntries));
    for (u32 i = 0; ok() && i < entries; i++) {
      u32 page = regionStart + (i << 12);
      u32 expected = 0xFFFF;
      if (page >= firstChunk && page - firstChunk < chunksCarved * kChunkSize)
        expected = (page - firstChunk) % kChunkSize / 16;
      if (v.half(map + 2 * i) != expected) return refuse();
    }
    return ok();
  }

  // ---------------------------------------------------------------------
  // The module registry and the library region's block map.

  bool checkModules() {
    u32 at = v.base + kModuleRegistryOffset;
    const ModuleRegistry* m = (const ModuleRegistry*)(v.bytes + kModuleRegistryOffset);
    if (!checkModuleRegistryImage(m, at)) return refuse();
    // The registrants' combinations and flags only (the links are sound).
    u32 steps = 0;
    for (u32 a = m->head; a && steps < kModuleRecords; steps++) {
      const ModuleRecord* r = &m->records[(a - at - offsetof(ModuleRegistry, records)) / sizeof(ModuleRecord)];
      if (!validRegistration(r->type, r->kind, r->start, r->size) || (r->flags & ~(u32)kModuleKnownFlags))
        return refuse();
      a = r->next;
    }
    return ok();
  }

  // The allocator's seven words and its map, as the region's allocator
  // trusts a restored state: map entries order * 2 + used bit, orders of at
  // most 9, blocks that cover the 320 entries exactly.
  bool checkLibraryRegion() {
    u32 a = v.base + kLibraryAllocatorOffset;
    u32 map = v.base + kLibraryBlockMapOffset;
    u32 regionSize = word(a + 4), blockSize = word(a + 8), highestOrder = word(a + 12);
    u32 bytesInUse = word(a + 16), blockCount = word(a + 20);
    if (blockSize != kLibraryMapBlockSize || blockCount != kLibraryMapBlocks ||
        regionSize != kLibraryMapBlocks * kLibraryMapBlockSize || word(a + 24) != map)
      return refuse();
    if (highestOrder > kLibraryMapHighestOrder || bytesInUse > regionSize) return refuse();
    for (u32 i = 0; i < kLibraryMapBlocks; i++) {
      u32 entry = word(map + 4 * i);
      if ((entry & ~0xFFu) || (entry >> 1) > kLibraryMapHighestOrder) return refuse();
    }
    for (u32 i = 0; ok() && i < kLibraryMapBlocks;) {
      u32 blocks = 1u << (word(map + 4 * i) >> 1);
      if (blocks > kLibraryMapBlocks - i) return refuse();
      i += blocks;
    }
    return ok();
  }

  u32 run() {
    if (checkRegion() && checkChunks() && checkBlocks() && checkBlockHash() && checkCoverage() && checkPageMap() &&
        checkModules() && checkLibraryRegion())
      return 0;
    return kCacheImageInconsistent;
  }
};

}  // namespace

u32 checkCacheImage(const u8* image, u32 size, u32 areaStart, u32 areaEnd) {
  ImageChecker c;
  rtMemset(&c, 0, sizeof c);
  c.v = {(u8*)image, size, areaStart, false};
  c.areaEnd = areaEnd;
  return c.run();
}

void prepareCacheImage(u8* image, u32 size, u32 areaStart) {
  ImageChecker c;
  rtMemset(&c, 0, sizeof c);
  c.v = {image, size, areaStart, false};
  c.areaEnd = 0xFFFFF000u;  // the check saw the real end; the region words are sound
  if (!c.checkRegion()) return;
  ImageView& v = c.v;
  const u32 b = areaStart;
  // The region's own lock words, the eviction callbacks and walk (this
  // process's functions and no walk in progress) and the arena chunk pool,
  // whose chunks are in the writer's runtime heap.
  const u32 cleared[] = {
      offsetof(CodeCacheRegion, chunkLock),
      offsetof(CodeCacheRegion, codeOwner) + offsetof(CodeAllocatorOwner, lock),
      offsetof(CodeCacheRegion, evictPosition),
      offsetof(CodeCacheRegion, evictChunk),
      offsetof(CodeCacheRegion, canEvictCallback),
      offsetof(CodeCacheRegion, evictCallback),
      offsetof(CodeCacheRegion, blockRecords) + kPoolCallback,
      offsetof(CodeCacheRegion, blockRecords) + kPoolLock,
      offsetof(CodeCacheRegion, pageEntryPool) + kPoolCallback,
      offsetof(CodeCacheRegion, pageEntryPool) + kPoolLock,
      offsetof(CodeCacheRegion, coverageLock),
  };
  for (u32 offset : cleared) v.put(b + offset, 0);
  for (u32 i = 0; i < sizeof(ArenaChunkPool) / 4; i++) v.put(b + offsetof(CodeCacheRegion, arenaPool) + 4 * i, 0);
  for (u32 i = 0; i < c.poolCount; i++) {
    u32 p = c.pools + i * (u32)sizeof(RecordPool);
    v.put(p + kPoolCallback, 0);
    v.put(p + kPoolLock, 0);
  }
  // The rows' locks and memos (the memos remember this process's misses).
  for (u32 row = 0; row < kBlockHashRows; row++) {
    u32 a = b + offsetof(RuntimeStateRecord, blockHash) + row * (u32)sizeof(BlockHashRow);
    v.put(a + offsetof(BlockHashRow, lock), 0);
    v.put(a + offsetof(BlockHashRow, memo), 0);
  }
  // The code chunks' time stamps are of the writer's clock: 0 makes them
  // old to this one, whatever it reads.
  for (u32 i = 0; i < c.chunksCarved; i++) {
    u32 chunk = c.firstChunk + i * kChunkSize;
    if (v.word(chunk + kTrailerOwner) != c.codeOwner) continue;
    v.put(chunk + kCodeStampLowOffset, 0);
    v.put(chunk + kTrailerWord0, 0);
  }
  // Each block's lock, its pin (the pin list was the writer's), its exits'
  // busy bits (a link in flight in the writer) and its spare entries' links
  // of the side hash, which starts empty.
  c.forEachBlock([&c, &v](u32 block, u32) {
    ImageChecker::BlockLayout l;
    if (!c.layoutOf(block, &l)) return;
    v.put(block + offsetof(CachedBlock, lock), 0);
    v.putHalf(block + offsetof(CachedBlock, exitsAndFlags), v.half(block + 6) & ~kBlockPinnedBit);
    for (u32 k = 0; k < l.exits; k++) v.put(l.exitStart + 8 * k, v.word(l.exitStart + 8 * k) & ~kExitBusyBit);
    for (u32 i = 0; i < l.entries; i++) {
      u32 e = l.entryStart + 12 * i;
      u32 link = v.word(e);
      if (link & kEntrySideBit) v.put(e, link & ~kLinkIndexMask);
    }
  });
  // The library region's base is this process's; its start-up writes it.
  v.put(b + kLibraryAllocatorOffset, 0);
}

#endif
