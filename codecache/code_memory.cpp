/*
 * Cuts one region into kChunkSize chunks, which become either record pools of equal slots or code
 * chunks where code grows up and its records grow down. Free chunks are shared through one list,
 * and a page map leads from an address to its chunk, whose trailer names the owner. A transaction
 * gathers record and code requests, allocates them together at commit and undoes them if one
 * fails. Pool and code locks are taken before chunkLock here. Set-up must go from region to chunk
 * area to code allocator, since each step draws on the one before.
 */
#include "codecache/code_memory.h"

#include "codecache/flush_reset.h"
#include "runtime/atomic.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/thread_block.h"

u64 hardwareTimeStamp() {
  u32 lo, hi;
  __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return (u64)lo | ((u64)hi << 32);
}
u64 (*readTimeStamp)() = hardwareTimeStamp;

namespace {

VM_INLINE u32 roundUp(u32 v, u32 a) { return (v + a - 1) & ~(a - 1); }
VM_INLINE ChunkLink* nodeAt(u32 a) { return (ChunkLink*)(uptr)a; }
VM_INLINE u32 addressOf(const volatile void* p) { return (u32)(uptr)p; }

void listInit(ChunkLink* s) {
  s->next = addressOf(s);
  s->prev = addressOf(s);
}
bool listEmpty(const ChunkLink* s) { return s->next == addressOf(s); }
void listRemove(u32 n) {
  ChunkLink* node = nodeAt(n);
  nodeAt(node->prev)->next = node->next;
  nodeAt(node->next)->prev = node->prev;
  node->next = node->prev = 0;
}
void listPushFront(ChunkLink* s, u32 n) {
  ChunkLink* node = nodeAt(n);
  node->next = s->next;
  node->prev = addressOf(s);
  nodeAt(s->next)->prev = n;
  s->next = n;
}
void listPushBack(ChunkLink* s, u32 n) {
  ChunkLink* node = nodeAt(n);
  node->prev = s->prev;
  node->next = addressOf(s);
  nodeAt(s->prev)->next = n;
  s->prev = n;
}

VM_INLINE u16* pageMapOf(CodeCacheRegion* r) { return (u16*)(uptr)r->pageMap; }

// How many chunks the carving rule can still take from a cursor.
u32 chunksFrom(u32 cursor, u32 end) { return end > cursor ? (end - cursor - 1) / kChunkSize : 0; }

// For pages that start inside the chunk, stores the distance from the chunk start in 16-byte
// units: a chunk beginning 0x30 bytes before a page boundary stores 3 there. The index arithmetic
// needs a page-aligned regionStart.
void fillPageMap(CodeCacheRegion* r, u32 chunk) {
  u16* map = pageMapOf(r);
  for (u32 page = roundUp(chunk, 4096); page < chunk + kChunkSize; page += 4096) {
    u32 i = (page - r->regionStart) >> 12;
    if (i < r->pageMapEntries) map[i] = (u16)((page - chunk) / 16);
  }
}

// Pool chunks: the slot bitmap lies just below the trailer.
VM_INLINE u32* poolBitmap(const RecordPool* p, u32 chunk) {
  return (u32*)(uptr)(chunk + kChunkTrailerOffset - 4 * p->bitmapWords);
}
VM_INLINE u32 firstSlot(const RecordPool* p, u32 chunk) { return roundUp(chunk, p->alignment); }

// Splits the 64-bit stamp over two words that codeChunkStamp joins again. Word0 is the high half
// only in a code chunk; in a pool chunk it counts free slots.
void stampChunk(u32 chunk) {
  u64 t = readTimeStamp();
  *(u32*)(uptr)(chunk + kCodeStampLowOffset) = (u32)t;
  chunkTrailer(chunk)->word0 = (u32)(t >> 32);
}

VM_INLINE u32* topCursor(u32 chunk) { return (u32*)(uptr)(chunk + kCodeTopCursorOffset); }

void startCodeChunk(CodeCacheRegion* r, u32 chunk) {
  ChunkTrailer* t = chunkTrailer(chunk);
  t->owner = addressOf(&r->codeOwner);
  t->word1 = chunk;
  *topCursor(chunk) = chunk + kCodeTopStart;
  t->link.next = t->link.prev = 0;
}

CodeAllocation* fitCode(u32 chunk, u32 size, u32 rounded, u32 alignment, bool large, u32 recordSize) {
  ChunkTrailer* t = chunkTrailer(chunk);
  u32 top = *topCursor(chunk);
  u32 bottom = roundUp(t->word1, alignment > 16 ? alignment : 16);
  // The record's own 8 bytes start at top, so they count as room too; the rest of recordSize
  // reaches down from there.
  u32 room = top >= bottom ? top - bottom + 8 : 0;
  if (room < rounded + recordSize) return nullptr;
  CodeAllocation* rec = (CodeAllocation*)(uptr)top;
  rec->codeAddress = bottom;
  if (large) {
    CodeAllocationLarge* x = (CodeAllocationLarge*)(uptr)(top - 8);
    x->size4 = (u16)((size + 3) / 4);
    x->align8 = (u16)(alignment / 8);
    x->rounded8 = (u16)(rounded / 8);
    x->record8 = (u16)(recordSize / 8);
    rec->sizeAndAlign = kCodeLargeBit;
    rec->roundedSize8 = 0;
    rec->recordSize8 = 0;
    *(u32*)(uptr)(top - 12) = 0;
  } else {
    // Bits 1 to 9 hold the size in 4-byte units, the bits from 10 up the alignment in 8-byte
    // units: size 100 with alignment 16 gives (25 << 1) | (2 << 10) = 0x832, and its 24-byte
    // record gives recordSize8 = 3.
    rec->sizeAndAlign = (u16)((((size + 3) / 4) << 1) | ((alignment / 8) << 10));
    rec->roundedSize8 = (u8)(rounded / 8);
    rec->recordSize8 = (u8)(recordSize / 8);
    *(u32*)(uptr)(top - 4) = 0;
  }
  *topCursor(chunk) = top - recordSize;
  t->word1 = bottom + rounded;
  return rec;
}

}  // namespace

u32 newPoolId() { return ++cacheRegion()->idCounter; }

// Takes no lock, although allocChunk moves the same cursor under chunkLock, so it belongs to
// set-up. Comparing the remaining bytes instead of cursor + size avoids a 32-bit wrap.
u32 bumpAllocate(u32 size, u32 alignment) {
  CodeCacheRegion* r = cacheRegion();
  r->cursor = roundUp(r->cursor, alignment);
  if (r->cursor >= r->regionEnd || r->regionEnd - r->cursor < size) return 0;
  u32 a = r->cursor;
  r->cursor += size;
  return a;
}

// ---------------------------------------------------------------------------
// Chunks.

u32 allocChunk() {
  CodeCacheRegion* r = cacheRegion();
  rtLock(&r->chunkLock);
  u32 chunk = 0;
  if (!listEmpty(&r->freeChunks)) {
    u32 n = r->freeChunks.next;
    listRemove(n);
    r->chunksFree--;
    chunk = chunkOfLink(n);
  } else {
    r->cursor = roundUp(r->cursor, 16);
    // The extra byte matches chunksFrom, which subtracts 1 before dividing: a rest of exactly
    // kChunkSize bytes counts as no chunk in both.
    if (r->cursor < r->regionEnd && r->regionEnd - r->cursor >= kChunkSize + 1) {
      chunk = r->cursor;
      r->cursor += kChunkSize;
      r->chunksCarved++;
      fillPageMap(r, chunk);
    }
  }
  if (chunk) chunkTrailer(chunk)->owner = 0;
  rtUnlock(&r->chunkLock);
  if (!chunk) printError(kFatal001, kMessageNoChunk);
  return chunk;
}

// The page map keeps its entry for a freed chunk, so the cleared owner is what makes freeRecord
// and poolSlotOf refuse old addresses. The caller must unlink the chunk first, because this list
// uses the same link.
void freeChunk(u32 chunk) {
  CodeCacheRegion* r = cacheRegion();
  rtLock(&r->chunkLock);
  chunkTrailer(chunk)->owner = 0;
  listPushFront(&r->freeChunks, linkOfChunk(chunk));
  r->chunksFree++;
  rtUnlock(&r->chunkLock);
}

u32 freeChunkCount() {
  CodeCacheRegion* r = cacheRegion();
  return r->chunksFit - r->chunksCarved + r->chunksFree;
}

u32 chunkOfAddress(u32 address) {
  CodeCacheRegion* r = cacheRegion();
  if (!r->pageMap || address < r->regionStart || address >= r->regionEnd) return 0;
  u32 i = (address - r->regionStart) >> 12;
  if (i >= r->pageMapEntries) return 0;
  u16 c = pageMapOf(r)[i];
  if (c == 0xFFFF) return 0;
  u32 b = r->regionStart + (i << 12) - 16u * c;
  if (address < b + kChunkSize) return b;
  // The map entry describes the chunk covering the page's first byte. When that chunk ends within
  // the page, later addresses belong to its neighbour, accepted only if the cursor shows it was
  // carved.
  if (address < b + 2 * kChunkSize && b + 2 * kChunkSize <= r->cursor) return b + kChunkSize;
  return 0;
}

// ---------------------------------------------------------------------------
// Record pools.

void initRecordPool(RecordPool* p, u32 size, u32 alignment) {
  u32 s = roundUp(size, alignment);
  u32 t = alignment <= 16 ? kChunkTrailerSize : alignment + 4;
  // The bitmap is sized for the count that would fit without one, so it is never too small; its
  // words then come off the space. With 4080 bytes and 40-byte slots, n is 102, words is 4 and
  // slotsPerChunk is (4080 - 16) / 40 = 101.
  u32 n = (kChunkSize - t) / s;
  u32 words = (n + 31) / 32;
  p->callback = 0;
  p->id = newPoolId();
  p->kind = kOwnerRecordPool;
  rtLockInit(&p->lock);
  p->slotSize = s;
  p->alignment = alignment;
  p->slotsPerChunk = (kChunkSize - t - 4 * words) / s;
  listInit(&p->fullChunks);
  listInit(&p->freeChunks);
  p->used = 1;
  p->bitmapWords = words;
  p->firstSlotOffset = 0;
  p->reserved[0] = p->reserved[1] = 0;
}

// Serves from the front of freeChunks, whose members have at least one free slot. The slot is not
// cleared: its first word still holds the free-list link.
u32 allocFromPool(RecordPool* p) {
  rtLock(&p->lock);
  if (listEmpty(&p->freeChunks)) {
    u32 chunk = allocChunk();
    if (!chunk) {
      rtUnlock(&p->lock);
      return 0;
    }
    ChunkTrailer* t = chunkTrailer(chunk);
    t->owner = addressOf(p);
    rtMemset(poolBitmap(p, chunk), 0, 4 * p->bitmapWords);
    u32 first = firstSlot(p, chunk);
    // Threads the free slots through their own first words in address order, ending in 0; word1 is
    // the head and word0 the length.
    for (u32 i = 0; i < p->slotsPerChunk; i++) {
      u32 slot = first + i * p->slotSize;
      *(u32*)(uptr)slot = i + 1 < p->slotsPerChunk ? slot + p->slotSize : 0;
    }
    t->word0 = p->slotsPerChunk;
    t->word1 = first;
    listPushFront(&p->freeChunks, linkOfChunk(chunk));
  }
  u32 chunk = chunkOfLink(p->freeChunks.next);
  ChunkTrailer* t = chunkTrailer(chunk);
  u32 slot = t->word1;
  t->word1 = *(u32*)(uptr)slot;
  t->word0--;
  u32 i = (slot - firstSlot(p, chunk)) / p->slotSize;
  poolBitmap(p, chunk)[i / 32] |= 1u << (i % 32);
  if (t->word0 == 0) {
    listRemove(linkOfChunk(chunk));
    listPushFront(&p->fullChunks, linkOfChunk(chunk));
  }
  rtUnlock(&p->lock);
  return slot;
}

void freeToPool(RecordPool* p, u32 slot) {
  rtLock(&p->lock);
  u32 chunk = chunkOfAddress(slot);
  if (!chunk || chunkTrailer(chunk)->owner != addressOf(p)) fatalInternalError();
  ChunkTrailer* t = chunkTrailer(chunk);
  u32 i = (slot - firstSlot(p, chunk)) / p->slotSize;
  u32* bits = poolBitmap(p, chunk);
  // This test must precede the write into the slot, because linking a slot twice would turn the
  // free list into a loop.
  if (!(bits[i / 32] & (1u << (i % 32)))) fatalInternalError();  // freed twice
  bits[i / 32] &= ~(1u << (i % 32));
  *(u32*)(uptr)slot = t->word1;
  t->word1 = slot;
  bool wasFull = t->word0 == 0;
  t->word0++;
  if (wasFull) {
    listRemove(linkOfChunk(chunk));
    listPushFront(&p->freeChunks, linkOfChunk(chunk));
  }
  // A wholly free chunk goes back for any pool or for code to use. With one slot per chunk, a
  // single free moves it from fullChunks to freeChunks and straight off again.
  if (t->word0 == p->slotsPerChunk) {
    listRemove(linkOfChunk(chunk));
    freeChunk(chunk);
  }
  rtUnlock(&p->lock);
}

namespace {

// Must use the same arithmetic as initRecordPool, since initRecordPoolSet groups sizes by this
// count.
u32 slotsPerChunkFor(u32 size, u32 alignment) {
  u32 s = roundUp(size, alignment);
  u32 t = alignment <= 16 ? kChunkTrailerSize : alignment + 4;
  u32 n = (kChunkSize - t) / s;
  return (kChunkSize - t - 4 * ((n + 31) / 32)) / s;
}

}  // namespace

// Gives one pool to each run of sizes with equal slots per chunk, since smaller slots would gain
// nothing: if 200 and 208 both give 19 and 216 gives 18, one pool of 208 serves the first two.
// Pools come out in ascending size, so allocRecord's first match is the tightest. A step of 0
// would never end.
void initRecordPoolSet(RecordPoolSet* set, u32 from, u32 to, u32 step, u32 alignment) {
  set->callback = 0;
  set->kind = kOwnerRecordPoolSet;
  rtLockInit(&set->lock);
  set->poolCount = 0;
  u32 runSize = from;
  u32 runSlots = slotsPerChunkFor(from, alignment);
  for (u32 s = from + step;; s += step) {
    bool last = s > to;
    if (last || slotsPerChunkFor(s, alignment) != runSlots) {
      // The last run takes the first size above the range.
      u32 slot = last ? s : runSize;
      initRecordPool(recordPoolAt(set, set->poolCount++), slot, alignment);
      if (last) break;
      runSlots = slotsPerChunkFor(s, alignment);
    }
    runSize = s;
  }
  set->used = 1;
}

u32 allocRecord(RecordPoolSet* set, u32 size) {
  for (u32 i = 0; i < set->poolCount; i++) {
    RecordPool* p = recordPoolAt(set, i);
    if (p->slotSize >= size) return allocFromPool(p);
  }
  return 0;
}

// Ignores the set and takes the pool from the chunk trailer. A code chunk's owner is read as a
// RecordPool too, so kind must lie at the same offset in both types.
void freeRecord(RecordPoolSet*, u32 record) {
  u32 chunk = chunkOfAddress(record);
  RecordPool* p = chunk ? (RecordPool*)(uptr)chunkTrailer(chunk)->owner : nullptr;
  if (!p || p->kind != kOwnerRecordPool) fatalInternalError();
  freeToPool(p, record);
}

// Maps an address inside a live slot to the slot's start: with 40-byte slots from 0x1000, 0x1059
// falls in slot 2 and gives 0x1050. A free slot gives 0.
u32 poolSlotOf(u32 address) {
  u32 chunk = chunkOfAddress(address);
  if (!chunk) return 0;
  u32 owner = chunkTrailer(chunk)->owner;
  if (!owner || ((RecordPool*)(uptr)owner)->kind != kOwnerRecordPool) return 0;
  const RecordPool* p = (const RecordPool*)(uptr)owner;
  u32 first = firstSlot(p, chunk);
  if (address < first) return 0;
  u32 i = (address - first) / p->slotSize;
  if (i >= p->slotsPerChunk) return 0;
  if (!(poolBitmap(p, chunk)[i / 32] & (1u << (i % 32)))) return 0;
  return first + i * p->slotSize;
}

// ---------------------------------------------------------------------------
// Code.

void initCodeAllocator(CanEvictCallback canEvict, EvictCallback evict) {
  CodeCacheRegion* r = cacheRegion();
  r->codeAllocatorReady = 0;
  r->codeOwner.id = newPoolId();
  r->codeOwner.kind = kOwnerCodeAllocator;
  rtLockInit(&r->codeOwner.lock);
  listInit(&r->fullCodeChunks);
  // Each placement class fills a chunk of its own, which stays off fullCodeChunks until allocCode
  // replaces it.
  for (u32 c = 0; c < kPlacementClasses; c++) {
    u32 chunk = allocChunk();
    if (!chunk) {
      printError(kFatal001, kMessageNoClassChunk);
      fatalStop();
    }
    startCodeChunk(r, chunk);
    stampChunk(chunk);
    r->currentCodeChunk[c] = chunk;
  }
  r->scanCursor = addressOf(&r->fullCodeChunks);
  r->evictPosition = 0;
  r->evictChunk = 0;
  r->canEvictCallback = addressOf((void*)canEvict);
  r->evictCallback = addressOf((void*)evict);
  r->codeAllocatorReady = 1;
}

CodeAllocation* allocCode(u32 size, u32 alignment, u32 placementClass) {
  CodeCacheRegion* r = cacheRegion();
  if (placementClass >= kPlacementClasses) fatalInternalError();
  u32 rounded = roundUp(size, r->codeGranularity);
  // The short form has 8 bits for rounded / 8, 6 for alignment / 8 and 7 for the record size / 8;
  // anything larger needs the long form.
  bool large = size >= kCodeLargeSizeLimit || rounded / 8 >= 256 || alignment >= 512 || (alignment + 8) / 8 >= 128;
  u32 recordSize = alignment + (large ? 16 : 8);
  rtLock(&r->codeOwner.lock);
  u32 chunk = r->currentCodeChunk[placementClass];
  CodeAllocation* rec = fitCode(chunk, size, rounded, alignment, large, recordSize);
  if (!rec) {
    // Without a fresh chunk the old one stays current, so a smaller request may still fit.
    // Otherwise the old one is retired with its remaining space unused, even if the request does
    // not fit the fresh one either.
    u32 fresh = allocChunk();
    if (fresh) {
      listPushBack(&r->fullCodeChunks, linkOfChunk(chunk));
      startCodeChunk(r, fresh);
      r->currentCodeChunk[placementClass] = fresh;
      chunk = fresh;
      rec = fitCode(chunk, size, rounded, alignment, large, recordSize);
    }
  }
  stampChunk(chunk);
  rtUnlock(&r->codeOwner.lock);
  return rec;
}

// Only sets a flag: the bytes stay in place and the record can still be walked past. The atomic OR
// preserves the size bits sharing that byte without taking the lock.
void freeCode(CodeAllocation* record) {
  __atomic_fetch_or(&record->recordSize8, (u8)kCodeFreedBit, __ATOMIC_SEQ_CST);
}

u32 codeAllocationSize(const CodeAllocation* r) {
  if (r->sizeAndAlign & kCodeLargeBit) return 4u * ((const CodeAllocationLarge*)r - 1)->size4;
  return 4u * ((r->sizeAndAlign >> 1) & 0x1FF);
}

u32 codeRecordSize(const CodeAllocation* r) {
  if (r->sizeAndAlign & kCodeLargeBit) return 8u * ((const CodeAllocationLarge*)r - 1)->record8;
  return 8u * (r->recordSize8 & 0x7F);
}

u32* codeOwnerWord(CodeAllocation* r) {
  return (u32*)((u8*)r - ((r->sizeAndAlign & kCodeLargeBit) ? 12 : 4));
}

// Records run downwards from kCodeTopStart, newest lowest. The top cursor is where the next record
// will go, so reaching it ends the walk.
CodeAllocation* firstCodeRecord(u32 chunk) {
  u32 pos = chunk + kCodeTopStart;
  return pos > *topCursor(chunk) ? (CodeAllocation*)(uptr)pos : nullptr;
}

CodeAllocation* nextCodeRecord(u32 chunk, CodeAllocation* record) {
  u32 pos = addressOf(record) - codeRecordSize(record);
  return pos > *topCursor(chunk) ? (CodeAllocation*)(uptr)pos : nullptr;
}

u32 codeChunkStamp(u32 chunk, u64* stampOut) {
  *stampOut = (u64)*(u32*)(uptr)(chunk + kCodeStampLowOffset) | ((u64)chunkTrailer(chunk)->word0 << 32);
  return 1;
}

u32 fitsInChunk(u32 size, u32 extra) {
  return roundUp(size, 16) + extra + 16 < kCodeTopCursorOffset ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Allocation transactions.

namespace {

void releaseResult(const AllocationRequest& s) {
  if (!s.result) return;
  if (s.kind == kRequestRecord)
    freeRecord((RecordPoolSet*)(uptr)s.setOrAlignment, s.result);
  else
    freeCode((CodeAllocation*)(uptr)s.result);
}

// A slot's state goes from 0 empty to 1 requested, 2 allocated and 3 taken. The count slots share
// one id. Slots fill from the front and are emptied only by beginAllocation, so the used ones form
// an unbroken prefix.
u32 addRequest(AllocationTransaction* tx, u32 count, u32* idOut, u32 kind, u32 size, u32 setOrAlign, u32 cls) {
  u32 id = ++tx->idCounter;
  for (u32 i = 0; i < kTransactionSlots && count; i++) {
    AllocationRequest& s = tx->slots[i];
    if (s.state != 0) continue;
    s.id = id;
    s.kind = kind;
    s.placementClass = cls;
    s.size = size;
    s.setOrAlignment = setOrAlign;
    s.result = 0;
    s.state = 1;
    count--;
  }
  if (count) fatalInternalError();  // more requests than slots
  if (idOut) *idOut = id;
  return id;
}

}  // namespace

void beginAllocation(AllocationTransaction* tx) {
  rtMemset(tx, 0, sizeof *tx);
  tx->state = 1;
  currentThreadRecord()->cacheTransactionOpen = 1;
}

u32 addRecordRequest(AllocationTransaction* tx, u32 count, u32* idOut, RecordPoolSet* set, u32 size) {
  return addRequest(tx, count, idOut, kRequestRecord, size, addressOf(set), 0);
}

u32 addCodeRequest(AllocationTransaction* tx, u32 count, u32* idOut, u32 size, u32 alignment, u32 cls) {
  return addRequest(tx, count, idOut, kRequestCode, size, alignment, cls);
}

u32 commitAllocation(AllocationTransaction* tx) {
  tx->state = 2;
  for (u32 i = 0; i < kTransactionSlots; i++) {
    AllocationRequest& s = tx->slots[i];
    if (s.state != 1) continue;
    if (s.kind == kRequestRecord)
      s.result = allocRecord((RecordPoolSet*)(uptr)s.setOrAlignment, s.size);
    else if (s.kind == kRequestCode)
      s.result = addressOf(allocCode(s.size, s.setOrAlignment, s.placementClass));
    else
      fatalInternalError();
    if (!s.result) {
      // Results not yet taken are released and their requests return to state 1, so a later commit
      // can try them again. Taken results stay until endAllocation.
      for (u32 j = 0; j < i && (tx->slots[j].state == 2 || tx->slots[j].state == 3); j++) {
        if (tx->slots[j].state == 2) {
          releaseResult(tx->slots[j]);
          tx->slots[j].result = 0;
          tx->slots[j].state = 1;
        }
      }
      currentThreadRecord()->cacheTransactionOpen = 0;
      return 0;
    }
    s.state = 2;
  }
  return 1;
}

// Each call hands out one result of the id, so a request for three needs three calls; a fourth
// gets 0.
u32 takeAllocation(AllocationTransaction* tx, u32 id) {
  for (u32 i = 0; i < kTransactionSlots; i++) {
    AllocationRequest& s = tx->slots[i];
    if (s.id == id && s.state == 2) {
      s.state = 3;
      tx->state = 3;
      return s.result;
    }
  }
  return 0;
}

// On success only untaken results are freed; on failure taken ones go too, so the caller must drop
// them. Slot states are left unchanged, so a transaction must be ended only once.
void endAllocation(AllocationTransaction* tx, u32 success) {
  tx->state = 4;
  for (u32 i = 0; i < kTransactionSlots; i++) {
    AllocationRequest& s = tx->slots[i];
    if (success) {
      if (s.state != 2 && s.state != 3) break;
      if (s.state == 2) releaseResult(s);
    } else if (s.state == 2 || s.state == 3) {
      releaseResult(s);
    }
  }
  currentThreadRecord()->cacheTransactionOpen = 0;
}

// ---------------------------------------------------------------------------
// Start-up and reset.

void initPageMap() {
  CodeCacheRegion* r = cacheRegion();
  // The extra entry covers a partial last page. The value 0xFFFF means no chunk, so chunk
  // distances in 16-byte units must stay below it.
  r->pageMapEntries = (r->regionEnd - r->regionStart) / 4096 + 1;
  r->pageMap = bumpAllocate(2 * r->pageMapEntries, 4);
  if (!r->pageMap) fatalInternalError();
  rtMemset((void*)(uptr)r->pageMap, 0xFF, 2 * r->pageMapEntries);
}

// The page map and pool array are cut from the region itself, so cursor and regionEnd must be set
// first. Ids restart with the region: arenaId is 1, codeKindId 2 and blockRecords.id 3.
void initCodeCacheRegion(u32 start, u32 end) {
  CodeCacheRegion* r = cacheRegion();
  rtMemset(r, 0, sizeof *r);
  r->idCounter = 0;
  r->regionStart = start;
  r->cursor = start;
  r->regionEnd = end & ~7u;
  r->arenaId = newPoolId();
  initPageMap();
  r->codeGranularity = 16;
  r->recordAlignment = kBlockRecordAlign;
  r->codeOwner.codeKindId = newPoolId();
  r->blockRecords.id = newPoolId();
  r->blockRecords.pools = bumpAllocate(kBlockRecordPoolRoom * sizeof(RecordPool), 8);
  if (!r->blockRecords.pools) fatalInternalError();
}

void initChunkArea() {
  CodeCacheRegion* r = cacheRegion();
  rtLockInit(&r->chunkLock);
  listInit(&r->freeChunks);
  r->chunksCarved = 0;
  r->chunksFree = 0;
  r->cursor = roundUp(r->cursor, 4096);
  r->firstChunk = r->cursor;
  r->chunksFit = chunksFrom(r->cursor, r->regionEnd);
  // Pages from the first chunk on belong to no chunk until carved again.
  u16* map = pageMapOf(r);
  for (u32 i = (r->firstChunk - r->regionStart) >> 12; i < r->pageMapEntries; i++) map[i] = 0xFFFF;
  if (r->chunksFit) {
    u32 chunk = r->cursor;
    r->cursor += kChunkSize;
    r->chunksCarved = 1;
    fillPageMap(r, chunk);
    chunkTrailer(chunk)->owner = 0;
    listPushFront(&r->freeChunks, linkOfChunk(chunk));
    r->chunksFree = 1;
  }
  r->chunkAreaReady = 1;
}

void initBlockRecordPools() {
  initRecordPoolSet(&cacheRegion()->blockRecords, kBlockRecordMin, kBlockRecordMax, kBlockRecordStep,
                    kBlockRecordAlign);
}

void initEmptyCodeCache() {
  CodeCacheRegion* r = cacheRegion();
  // Keeps the cursor from before the chunk area. That area must exist before initCodeAllocator,
  // which takes a chunk for each class; record pools take their chunks only when first allocated
  // from.
  r->mark = r->cursor;
  initChunkArea();
  initCodeAllocator(canEvictBlock, evictBlock);
  initBlockRecordPools();
}

void setEvictionCallbacks(CanEvictCallback canEvict, EvictCallback evict) {
  CodeCacheRegion* r = cacheRegion();
  r->canEvictCallback = addressOf((void*)canEvict);
  r->evictCallback = addressOf((void*)evict);
  while (reclaimStaleChunk()) {
  }
}

// Builds no chunks or pools, unlike initEmptyCodeCache: it replaces the callback addresses in the
// existing region, then reclaims until reclaimStaleChunk returns 0.
void attachLoadedCodeCache() { setEvictionCallbacks(canEvictBlock, evictBlock); }

void onGuestProcessExit() {}
