#include "codecache/install.h"

#include "codecache/module_registry.h"
#include "codecache/code_memory.h"
#include "codecache/exit_linking.h"
#include "codecache/helper_segment.h"
#include "codecache/invalidation.h"
#include "codecache/pc_map.h"
#include "runtime/bridge_hooks.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/startup.h"

void (*abandonInstallHook)(u32 installCode);

namespace {

enum : u32 {
  kSourceFlagsKept = 0xE37F,
  kSourceEntryStart = 0x80,
  kSourceDataNone = 0xFFFF,
  kRelocationAbsolute = 4,
  kMaxTableWords = 63,
  kGuestProgramStart = 0x400000,
  kGuestProgramEnd = 0x4000000,
  kPlacementLibraries = 0,
  kPlacementOther = 2,
};

VM_INLINE u32 roundUp4(u32 v) { return (v + 3) & ~3u; }
VM_INLINE u32 pageNumberOf(const PageRef& p) { return p.page & kPageRefNumberMask; }

// The page list entry of a page number, or -1.
s32 findPage(const InstallRecord* r, u32 page) {
  for (u32 i = 0; i < r->pageCount; i++)
    if (pageNumberOf(r->pages[i]) == page) return (s32)i;
  return -1;
}

void markLines(InstallRecord* r, u32 page, u32 mask) {
  s32 i = findPage(r, page);
  if (i < 0) return;
  r->pages[i].lineMask |= mask;
  r->pages[i].page |= kPageRefCodeLines;
}

// Writes a map item into the source-range map; the unit is given up when
// the map is full.
struct MapWriter {
  InstallRecord* r;
  u32 size;
  void put(u32 b) {
    if (size >= kSourceRangeMapBytes) abandonInstall(kInstallFullPcMap);
    r->sourceRangeMap[size++] = (u8)b;
  }
  void put16(u32 v) { put(v), put(v >> 8); }
  void put32(u32 v) { put16(v), put16(v >> 16); }
};

VM_INLINE bool fitsS8(s32 v) { return v >= -128 && v <= 127; }
VM_INLINE bool fitsS16(s32 v) { return v >= -32768 && v <= 32767; }
VM_INLINE u32 kindBits(const SourceRange& s) { return s.flags & 0x7F00; }

}  // namespace

// ---------------------------------------------------------------------------
// Add operations.

u32 addBlockEntry(InstallRecord* r, u32 guestPc) {
  if (r->entryCount >= kInstallMaxEntries) abandonInstall(kInstallFullEntries);
  for (u32 i = 0; i < r->entryCount; i++)
    if (r->entries[i].guestPc == guestPc) return 255;
  u32 i = r->entryCount++;
  r->entries[i].link = i << kEntryIndexShift;
  r->entries[i].guestPc = guestPc;
  r->entries[i].hostAddress = 0;
  return i;
}

s32 addPageRefByOffset(InstallRecord* r, u32 address, u32 pageAddress) {
  if (r->pageCount == 0) r->pageOffsetDelta = (u16)((pageAddress - address) & 0xFFF);
  u32 key = (address + (r->pageOffsetDelta & 0xFFF)) & ~0xFFFu;
  u32 page = pageAddress >> 12;
  for (u32 i = 0; i < r->pageCount; i++) {
    if (r->pages[i].key != key) continue;
    return pageNumberOf(r->pages[i]) == page ? (s32)i : -1;
  }
  if (r->pageCount >= kInstallMaxPages) abandonInstall(kInstallFullPages);
  PageRef& p = r->pages[r->pageCount];
  p.key = key;
  p.page = page;
  p.lineMask = 0;
  return r->pageCount++;
}

void addPageRef(InstallRecord* r, u32 address, u32 length) {
  u32 last = address + length;
  for (u32 page = address >> 12;; page++) {
    s32 i = findPage(r, page);
    if (i < 0) {
      if (r->pageCount >= kInstallMaxPages) abandonInstall(kInstallFullPages);
      i = r->pageCount++;
      r->pages[i].key = page << 12;
      r->pages[i].page = page;
      r->pages[i].lineMask = 0;
    }
    u32 from = page == address >> 12 ? address : 0;
    u32 to = page == last >> 12 ? last : 0xFFFFFFFFu;
    r->pages[i].lineMask |= computeLineMask(from, to);
    r->pages[i].page |= kPageRefCodeLines;
    if (page == last >> 12) break;
  }
}

u32 addSourceRange(InstallRecord* r, u32 guestStart, u32 readAddress, u32 lastPage, u32 length, u32 flags,
                   u32 data) {
  if (r->sourceRangeCount >= kInstallMaxSourceRanges) abandonInstall(kInstallFullSourceRanges);
  u32 n = r->sourceRangeCount++;
  SourceRange& s = r->sourceRanges[n];
  s.guestStart = guestStart;
  s.length = (u16)length;
  s.flags = (u16)(flags & kSourceFlagsKept);
  s.data = data;
  s.skipCount = 0;
  s.entryIndex = 0;
  s.item0 = s.item1 = 0;
  s.itemWord = 0;
  if (length) {
    u32 last = readAddress + length - 1;
    bool crosses = last >> 12 != readAddress >> 12;
    markLines(r, readAddress >> 12, computeLineMask(readAddress, crosses ? 0xFFFFFFFFu : last));
    if (crosses) markLines(r, lastPage, computeLineMask(0, last));
  }
  for (u32 e = 0; e < r->entryCount; e++) {
    if (r->entries[e].guestPc == guestStart) {
      s.flags |= kSourceEntryStart;
      s.entryIndex = (u8)e;
      break;
    }
  }
  r->sortedOrder[n] = (u8)n;
  return n;
}

u32 addRelocation(InstallRecord* r, u32 codeOffset, u32 kind) {
  if (r->relocationCount >= kInstallMaxRelocations) abandonInstall(kInstallFullRelocations);
  u32 i = r->relocationCount++;
  r->relocations[i].codeOffset = codeOffset;
  r->relocations[i].kind = kind;
  return i;
}

void sortSourceRanges(InstallRecord* r) {
  u32 n = r->sourceRangeCount;
  u8* order = r->sortedOrder;
  for (u32 i = 0; i < n; i++) order[i] = (u8)i;
  auto key = [r, order](u32 i) { return r->sourceRanges[order[i]].guestStart; };
  // Bidirectional bubble sort of the positions: stable for equal keys.
  for (u32 lo = 0, hi = n ? n - 1 : 0; lo < hi;) {
    u32 lastSwap = lo;
    for (u32 i = lo; i < hi; i++)
      if (key(i) > key(i + 1)) {
        u8 t = order[i];
        order[i] = order[i + 1], order[i + 1] = t;
        lastSwap = i;
      }
    hi = lastSwap;
    for (u32 i = hi; i > lo; i--)
      if (key(i - 1) > key(i)) {
        u8 t = order[i];
        order[i] = order[i - 1], order[i - 1] = t;
        lastSwap = i;
      }
    lo = lastSwap;
  }
  for (u32 i = 0; i < kInstallMaxSourceRanges; i++) r->dataOffsets[i] = kSourceDataNone;
  r->sourceDataSize = 0;
}

void encodePcMap(InstallRecord* r) {
  MapWriter w = {r, 0};
  u32 n = r->sourceRangeCount;
  u32 previousEnd = 0;
  for (u32 i = 0; i < n;) {
    const SourceRange& s = r->sourceRanges[r->sortedOrder[i]];
    if (w.size >= kSourceRangeMapBytes) abandonInstall(kInstallFullPcMap);
    u32 start = s.guestStart;
    if (start != previousEnd) {
      s32 delta = (s32)(start - previousEnd);
      if (s.flags & kSourceEntryStart) {
        w.put(0xD0 | s.entryIndex);
      } else if (fitsS8(delta)) {
        w.put(0xF0), w.put((u32)delta);
      } else if (fitsS16(delta)) {
        w.put(0xF1), w.put16((u32)delta);
      } else if (start <= 0xFFFF) {
        w.put(0xF2), w.put16(start);
      } else {
        w.put(0xF4), w.put32(start);
      }
    }
    u32 length = s.length;
    u32 next = i + 1;
    if (!kindBits(s)) {
      while (next < n) {
        const SourceRange& t = r->sourceRanges[r->sortedOrder[next]];
        if (t.guestStart != start + length || kindBits(t) || length + t.length >= 64) break;
        length += t.length;
        next++;
      }
    }
    u32 high = s.flags >> 8;
    if (high & 0x0C) w.put(!(high & 0x04) ? 0xFC : (high & 0x08) ? 0xFD : 0xFB);
    if (high & 0x10) w.put(0xE8), w.put(s.item0);
    if (high & 0x20) w.put(0xFE), w.put(s.item1);
    if (high & 0x40) w.put(0xFF), w.put32(s.itemWord);
    u32 rest = length;
    while (rest >= 64) {
      w.put(0xC0 | (rest & 15));
      rest >>= 4;
    }
    w.put(rest | ((s.flags & 0x200) ? 0x80 : (s.flags & 0x100) ? 0x40 : 0));
    previousEnd = start + length;
    i = next;
  }
  r->sourceRangeMapSize = (u16)w.size;
}

u32 bindExitToStub(InstallRecord* r, u32 exitWord, u32 codePosition) {
  u32 k = exitWord & kExitWordSlotMask;
  u32 j = (exitWord >> kExitWordPositionShift) & 31;
  if (k >= kInstallMaxExits || j >= kInstallExitPositions) fatalInternalError();
  r->exits[k].positionMask |= (u16)(1u << j);
  r->exits[k].positions[j] = (u16)codePosition;
  return exitStubForSlotNumber(k);
}

u32 exitStubAddress(const InstallRecord* r, u32 exitWord, u32) {
  return blockOperations.exitStubForSlot(r, exitWord);
}

u32 alwaysTrue(InstallRecord*, u32, u32, u32*) { return 1; }

void addEmitFixup(InstallRecord* r, const BlockEntry* entry, u32 hostOffset, u32 guestPc) {
  u32 index = entry >= r->entries && entry < r->entries + kInstallMaxEntries ? (u32)(entry - r->entries) : 4;
  if (index >= kInstallMaxEntries) return;  // not an entry: the map cannot say so
  if (r->pcMapCount >= r->pcMapCapacity || r->pcMapCount >= kPcMapCapacity) abandonInstall(kInstallFullPcMap);
  r->entries[index].hostAddress = (u32)(uptr)installCode(r) + hostOffset;
  PcMapPoint& p = r->pcMapPoints[r->pcMapCount++];
  p.segmentStart = 1;
  p.entryIndex = (u8)index;
  p.hostOffset = (u16)hostOffset;
  p.guestPc = guestPc;
}

void addEmitFixupPlain(InstallRecord* r, u32 hostOffset, u32 guestPc) {
  if (r->pcMapCount >= r->pcMapCapacity || r->pcMapCount >= kPcMapCapacity) abandonInstall(kInstallFullPcMap);
  PcMapPoint& p = r->pcMapPoints[r->pcMapCount++];
  p.segmentStart = 0;
  p.entryIndex = 0;
  p.hostOffset = (u16)hostOffset;
  p.guestPc = guestPc;
}

void copyInstallRecordParts(InstallParts* parts, InstallRecord* r, u8* destination) {
  BlockEntry* entries = r->entries;
  SourceRange* ranges = r->sourceRanges;
  u8* order = r->sortedOrder;
  if (destination) {
    u32 e = 12 * r->entryCount, s = 20 * r->sourceRangeCount;
    rtMemcpy(destination, r->entries, e);
    rtMemcpy(destination + e, r->sourceRanges, s);
    rtMemcpy(destination + e + s, r->sortedOrder, r->sourceRangeCount);
    entries = (BlockEntry*)destination;
    ranges = (SourceRange*)(destination + e);
    order = destination + e + s;
  }
  parts->entries = entries;
  parts->ranges = ranges;
  parts->rangesEnd = ranges + r->sourceRangeCount;
  parts->sortedOrder = r->sourceRangeMapSize ? order : nullptr;
}

u32 encodeHostPcMap(InstallRecord* r, u8* out, u32 capacity) {
  u32 size = encodePcMapPoints(r->pcMapPoints, r->pcMapCount, out, capacity);
  if (!out) r->pcMapEncodedSize = size;
  return size;
}

void copyExitDescriptor(const ExitDescriptor* from, BlockExit* to) {
  to->link = from->linkTemplate;
  to->target = from->targetPc;
}

bool unitPagesUnchangedSince(const InstallRecord* r, u32 atStart) {
  u32 pages[kInstallMaxPages];
  u32 n = 0;
  for (u32 i = 0; i < r->pageCount; i++)
    if (r->pages[i].page & kPageRefCodeLines) pages[n++] = pageNumberOf(r->pages[i]);
  return rangesUnchangedSince(atStart, pages, n);
}

// The emitter names its buffer in the record (emitTranslationUnit sets it
// when the unit's own codeBuffer holds the code).
u8* installCode(const InstallRecord* r) {
  if (!r->code) fatalInternalError();
  return r->code;
}

// ---------------------------------------------------------------------------
// Installation.

namespace {

// Every jump position of every exit, as the table will hold it.
u32 sizeJumpOffsetTable(InstallRecord* r) {
  u32 k = 3 * r->entryCount;
  bool wide = r->wideTable != 0;
  for (u32 x = 0; x < r->exitCount && !wide; x++) {
    ExitDescriptor& d = r->exits[x];
    d.positionMask |= (u16)blockOperationMask;
    for (u32 j = 0; j < kInstallExitPositions; j++)
      if ((d.positionMask & (1u << j)) && d.positions[j] + k >= 255) wide = true;
  }
  if (!wide) return r->jumpTableBytes;
  r->wideTable = 1;
  u32 bytes = 0;
  for (u32 x = 0; x < r->exitCount; x++) {
    ExitDescriptor& d = r->exits[x];
    if (!(d.flags & kExitLive)) continue;
    // An exit that had one site keeps that one; one with several keeps all.
    bytes += (d.flags & kExitSeveralSites) ? 2 * (u32)__builtin_popcount(d.positionMask & 0x1FF) : 2;
    if (!(d.flags & kExitSeveralSites)) {
      u32 first = d.positionMask ? (u32)__builtin_ctz(d.positionMask) : 0;
      d.positionMask = (u16)(1u << first);
    }
    d.flags |= kExitSeveralSites;
  }
  if ((bytes + 3) / 4 > kMaxTableWords) abandonInstall(kInstallFullJumpTable);
  r->jumpTableBytes = (u8)bytes;
  return bytes;
}

u32 firstPosition(const ExitDescriptor& d) {
  for (u32 j = 0; j < kInstallExitPositions; j++)
    if (d.positionMask & (1u << j)) return d.positions[j];
  return 0;
}

void writeBlockExits(CachedBlock* block, InstallRecord* r, bool wide) {
  BlockExit* exits = blockExits(block);
  u8* table = blockJumpTable(block);
  u32 position = 0;
  for (u32 x = 0; x < r->exitCount; x++) {
    const ExitDescriptor& d = r->exits[x];
    blockOperations.copyExitDescriptor(&d, &exits[x]);
    if (!(d.flags & kExitLive)) continue;
    u32 site;
    if ((d.flags & kExitSeveralSites) && wide) {
      site = position;
      for (u32 j = 0; j < kInstallExitPositions; j++) {
        if (!(d.positionMask & (1u << j))) continue;
        ((u16*)table)[position++] = d.positions[j];
      }
    } else if (d.flags & kExitSeveralSites) {
      // A byte table: the exit's own position stays the first site, so
      // that patching finds its jump directly.
      site = firstPosition(d);
      for (u32 j = 0; j < kInstallExitPositions; j++)
        if (d.positionMask & (1u << j)) table[position++] = (u8)d.positions[j];
    } else {
      site = firstPosition(d);
    }
    exits[x].link = (exits[x].link & ~kExitPositionMask) | (site & kExitPositionMask);
  }
}

bool inGuestLibraries(u32 pc) {
  u32 base = GuestLibraryRegion.base;
  return base != 0 && pc - base < 0x14000000u;
}

#if VELMORA_LIBRARY
// While the helper segment's copy is in use, saved translations are meant
// to run in the next process, where libvelmora lies elsewhere: a unit may
// name only the copy and the translation area, which keep their addresses.
// A target anywhere else makes the unit position dependent, and the
// persistent cache goes off. The unit itself runs correctly in this
// process and is installed as usual.
bool positionDependentTarget(u32 target) {
  if (target - helperCopyBase < helperCopySize) return false;
  return target - translationAreaStart >= translationAreaSize;
}

// Looks at the unit's absolute targets (still absolute in its own code)
// before anything is allocated, so that the warning is logged outside the
// allocation; only the caller that switched the cache off logs it.
void checkPositionIndependence(const InstallRecord* r) {
  if (!helperCopyBase || !__atomic_load_n(&persistentCacheEnabled, __ATOMIC_RELAXED)) return;
  const u8* code = installCode(r);
  for (u32 i = 0; i < r->relocationCount; i++) {
    if (!positionDependentTarget(loadUnaligned32(code + r->relocations[i].codeOffset))) continue;
    if (__atomic_exchange_n(&persistentCacheEnabled, 0, __ATOMIC_RELAXED))
      logPrintf(kWarning014, kWarningPositionDependentUnit);
    return;
  }
}
#endif

}  // namespace

CachedBlock* installTranslatedBlock(InstallRecord* r, u32, u32, u32, u32) {
#if !VELMORA_STANDALONE
  if (r->entryCount >= 1 && r->entryCount <= 3 && hostLibrariesBoundHook()) {
    BlockEntry& spare = r->entries[r->entryCount];
    spare.link = (r->entryCount << kEntryIndexShift) | kEntrySideBit;
    spare.guestPc = 0;
    spare.hostAddress = 0;
    r->entryCount++;
  }
#endif
#if VELMORA_LIBRARY
  checkPositionIndependence(r);
#endif
  AllocationTransaction tx;
  beginAllocation(&tx);
  u32 firstPc = r->entryCount ? r->entries[0].guestPc : 0;
  u32 placement = inGuestLibraries(firstPc) || (firstPc >= kGuestProgramStart && firstPc < kGuestProgramEnd)
                      ? kPlacementLibraries
                      : kPlacementOther;
  u32 tableBytes = sizeJumpOffsetTable(r);
  bool wide = r->wideTable != 0;
  u32 covered = 0;
  for (u32 i = 0; i < r->pageCount; i++)
    if ((r->pages[i].page & kPageRefCodeLines) && r->pages[i].lineMask) covered++;
  u32 mapSize = r->pcMapEncodedSize ? r->pcMapEncodedSize : encodeHostPcMap(r, nullptr, 0);
  u32 sourceBytes = roundUp4(r->sourceDataSize);
  u32 dataBytes = roundUp4(r->dataSize);
  u32 recordSize = 16 + 12 * r->entryCount + 8 * r->exitCount + roundUp4(tableBytes) + sourceBytes + dataBytes +
                   mapSize + 4 * covered;
  u32 recordId, codeId;
  addRecordRequest(&tx, 1, &recordId, &cacheRegion()->blockRecords, recordSize);
  // Behind the code: the unit's GuestStateMap, then a word with its offset
  // from the code's start (0 for none) as the allocation's last word.
  u32 stateMapBytes = r->guestStateMap ? roundUp4(r->guestStateMapSize) : 0;
  u32 codeBytes = roundUp4(r->codeSize) + stateMapBytes + 4;
  addCodeRequest(&tx, 1, &codeId, codeBytes, 8, placement);
  if (!commitAllocation(&tx)) return nullptr;

  CachedBlock* block = (CachedBlock*)(uptr)takeAllocation(&tx, recordId);
  rtMemset(block, 0, recordSize);
  rtLockInit(&block->lock);
  rtLock(&block->lock);
  block->mapAndEntries = (u16)((mapSize & kBlockMapSizeMask) | (r->entryCount << kBlockEntryCountShift));
  block->exitsAndFlags = (u16)((r->exitCount & kBlockExitCountMask) | (covered << kBlockPageCountShift));
  block->chainAndTable = (((tableBytes + 3) / 4) << kBlockTableWordsShift) | (wide ? kBlockWideTableBit : 0);
  encodeHostPcMap(r, blockPcMap(block), mapSize);

  // The code, its absolute targets made relative, the entries' prologues.
  CodeAllocation* code = (CodeAllocation*)(uptr)takeAllocation(&tx, codeId);
  *codeOwnerWord(code) = (u32)(uptr)block;
  u8* dst = (u8*)(uptr)code->codeAddress;
  const u8* src = installCode(r);
  rtMemcpy(dst, src, codeAllocationSize(code) < r->codeSize ? codeAllocationSize(code) : r->codeSize);
  if (codeAllocationSize(code) == codeBytes) {
    u32 at = 0;
    if (stateMapBytes) {
      at = roundUp4(r->codeSize);
      rtMemcpy(dst + at, (const void*)(uptr)r->guestStateMap, r->guestStateMapSize);
    }
    storeUnaligned32(dst + codeBytes - 4, at);
  }
  for (u32 i = 0; i < r->relocationCount; i++) {
    const Relocation& rel = r->relocations[i];
    if (rel.kind != kRelocationAbsolute) fatalInternalError();
    u8* field = dst + rel.codeOffset;
    storeUnaligned32(field, loadUnaligned32(field) - (code->codeAddress + rel.codeOffset + 4));
  }
  block->codeAllocation = (u32)(uptr)code;
  BlockEntry* entries = blockEntries(block);
  for (u32 i = 0; i < r->entryCount; i++) {
    const BlockEntry& from = r->entries[i];
    entries[i].link = (from.link & ~(kLinkIndexMask | kEntryIndexMask)) | (i << kEntryIndexShift);
    entries[i].guestPc = from.guestPc;
    entries[i].hostAddress = 0;
    if (!(from.link & kEntrySideBit) && from.hostAddress) {
      u32 host = from.hostAddress - (u32)(uptr)src + code->codeAddress;
      entries[i].hostAddress = host;
      storeUnaligned32((u8*)(uptr)(host + 6), (u32)(uptr)&entries[i]);
    }
  }
  writeBlockExits(block, r, wide);

  // The guest pages it depends on.
  u8* refs = blockPageRefs(block);
  u32 added = 0;
  for (u32 i = 0; i < r->pageCount && added < covered; i++) {
    const PageRef& p = r->pages[i];
    if (!(p.page & kPageRefCodeLines) || !p.lineMask) continue;
    PageCoverageRecord* rec = addPageCoverage(block, pageNumberOf(p), p.lineMask);
    if (!rec) break;
    storeUnaligned32(refs + 4 * added++, (u32)(uptr)rec);
  }
  if (added < covered) {
    removePageCoverage(block, added);
    rtUnlock(&block->lock);
    endAllocation(&tx, 0);
    return nullptr;
  }
  endAllocation(&tx, 1);

  u8* data = refs + 4 * covered;
  for (u32 i = 0; i < r->sourceRangeCount; i++) {
    u32 k = r->sortedOrder[i];
    const SourceRange& s = r->sourceRanges[k];
    u32 offset = r->dataOffsets[k];
    if (offset == kSourceDataNone) continue;
    rtMemcpy(data + offset, (const void*)(uptr)s.data, (u32)s.length - s.skipCount);
  }
  if (r->blockKind & 1) block->chainAndTable |= kBlockKindBit;
  rtUnlock(&block->lock);
  return block;
}
