// The code-cache records that the translator front end reads and writes:
// the TranslationRequest a translating thread holds, the header of an
// installed CachedBlock with its BlockEntrys, and the InvalidatedRangeRing
// that a translation worker checks before it installs. Layout only: the
// operations on them are the code cache's.
#pragma once

#include "codecache/install_record.h"
#include "runtime/locks.h"

// One request to translate, as the requesting thread filled it; the thread
// block's request word names the request being translated.
struct TranslationRequest {
  u32 pc;                 // guest pc (r15, bit 0 clear) when the request was made
  u32 isaState;           // 0 ARM, 1 Thumb
  u8 vfpStride;           // FPSCR stride code (bits 21-20) at the request
  u8 vfpLength;           // FPSCR length code (bits 18-16) at the request
  u16 reserved;
  u32 codeChangeAtStart;  // CodeChangeCounter when the unit started; written by the driver
};
static_assert(sizeof(TranslationRequest) == 16, "TranslationRequest size");
static_assert(offsetof(TranslationRequest, isaState) == 4, "TranslationRequest.isaState");
static_assert(offsetof(TranslationRequest, vfpStride) == 8, "TranslationRequest.vfpStride");
static_assert(offsetof(TranslationRequest, vfpLength) == 9, "TranslationRequest.vfpLength");
static_assert(offsetof(TranslationRequest, codeChangeAtStart) == 12, "TranslationRequest.codeChangeAtStart");

// The 16-byte header of a CachedBlock; its BlockEntrys follow it.
struct CachedBlock {
  LockWord lock;
  u16 mapAndEntries;   // bits 0-11 pc-map size, bits 12-15 entry count
  u16 exitsAndPages;   // bits 0-4 exit count, bits 5-8 page-reference count, 9 superseded, 15 pinned
  u32 linksAndKind;    // bits 0-22 incoming chain, 23-28 jump table words, 29 wide, 30 region-shape bit
  u32 codeAllocation;
};
static_assert(sizeof(CachedBlock) == 16, "CachedBlock header size");
static_assert(offsetof(CachedBlock, mapAndEntries) == 4, "CachedBlock entry count word");
static_assert(offsetof(CachedBlock, exitsAndPages) == 6, "CachedBlock exit and page word");

enum : u32 {
  kCachedBlockEntryShift = 12,
  kCachedBlockPageRefShift = 5,
  kCachedBlockPageRefMask = 0xF << 5,  // bits 5-8 of the exit and page word
};

VM_INLINE u32 cachedBlockEntryCount(const CachedBlock* b) { return b->mapAndEntries >> kCachedBlockEntryShift; }
VM_INLINE BlockEntry* cachedBlockEntries(CachedBlock* b) { return (BlockEntry*)(b + 1); }

// The ranges that invalidation logged, newest before the next-write index;
// the index counts 1 to 1,024 and is reset to 0 before an entry is written
// at 1,024.
enum : u32 { kInvalidatedRanges = 1024 };
struct InvalidatedRange {
  u32 start;
  u32 end;
};
struct InvalidatedRangeRing {
  InvalidatedRange entries[kInvalidatedRanges];
  u32 next;
};
