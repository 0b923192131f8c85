// The decode-table scans and the interpreter's decode cache.
#include "interp/decode/decode_tables.h"

volatile u64 InterpreterDecodeCache[kDecodeCacheEntries];

u32 scanDecodeTable(u32 word, u32 firstId, u32 endId) {
  u32 id = firstId;
  for (;;) {
    const DecodePattern& p = DecodePatternTable[id];
    if (p.mask == 0) return 0;
    if ((word & p.mask) == p.value && (word & p.exclusionMask) != p.exclusionValue) {
      // A dispatch row commits the scan to its group: continue after the
      // group head that it names.
      if (DecodeInfoTable[id].decodeClass != kClassDispatch) return isUndefinedForm(id, word) ? 0 : id;
      id = DecodeInfoTable[id].flagsWritten;
    }
    id++;
    if (id >= endId) return 0;
  }
}

// Entries are read and stored as single 8-byte accesses so that a reader
// never sees half of an entry another thread is writing.
static VM_INLINE u64 loadCacheEntry(u32 index) {
  return __atomic_load_n(&InterpreterDecodeCache[index], __ATOMIC_RELAXED);
}
static VM_INLINE void storeCacheEntry(u32 index, u64 entry) {
  __atomic_store_n(&InterpreterDecodeCache[index], entry, __ATOMIC_RELAXED);
}
static VM_INLINE u32 cachedId(u64 entry) {
  return (u32)(entry >> kDecodeCacheIdShift) & kDecodeCacheIdMask;
}

u32 decodeArm(u32 word) {
  // Word 0 is the empty key: it is scanned every time and never stored.
  if (word == 0) return scanArm(0);
  u32 key = decodeCacheArmKey(word);
  u32 index = decodeCacheIndex(key);
  u64 tag = key | ((word >> 28) != 0xF ? kDecodeCacheArmCondBit : 0);
  u64 entry = loadCacheEntry(index);
  if ((entry & 0x3FFFFFFFFull) == tag) return cachedId(entry);
  u32 id = scanArm(word);
  storeCacheEntry(index, tag | ((u64)id << kDecodeCacheIdShift));
  return id;
}

static u32 decodeThumbCached(u32 key, u32 index, u32 insn, bool wide) {
  u64 tag = key | kDecodeCacheThumbBit;
  u64 entry = loadCacheEntry(index);
  if ((entry & 0x3FFFFFFFFull) == tag) return cachedId(entry);
  u32 id = wide ? scanThumb32(insn) : scanThumb16(insn);
  storeCacheEntry(index, tag | ((u64)id << kDecodeCacheIdShift));
  return id;
}

u32 decodeThumb(u32* word, u32* length) {
  u32 first = *word & 0xFFFF;
  if ((first >> 11) <= 28) {
    *word = first;
    *length = 2;
    if (first == 0) return scanThumb16(0);
    return decodeThumbCached(first, decodeCacheIndex(first), first, false);
  }
  u32 swapped = (first << 16) | (*word >> 16);
  *word = swapped;
  *length = 4;
  u32 key = decodeCacheThumb32Key(swapped);
  return decodeThumbCached(key, decodeCacheThumb32Index(key), swapped, true);
}
