// Stand-in for the code cache's translation services until the code cache
// exists: the one TranslatorThreadState of the guest pool with its request
// record, the block-index lock and the InvalidatedRangeRing, the
// InstallRecord's add operations with their limits (4 entries, 15 pages,
// 56 source ranges), and an installation that gives no block. Tests arm a
// failure (installStandInFailure) or make installation return a block
// built from the record (installStandInMakesBlock); the code cache's own
// definitions replace this file.
#include "codecache/code_cache_services.h"
#include "codecache/front_records.h"
#include "runtime/atomic.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"
#include "xlate/front/neighbour_services.h"
#include "xlate/front/stage_failure.h"

LockWord blockIndexLock;
InvalidatedRangeRing invalidatedRangeRing;

StageFailure installStandInFailure;
StageFailure pcMapStandInFailure;
u32 installStandInMakesBlock;
u32 publishedBlockCount;
CachedBlock* lastPublishedBlock;
u32 pageBitsAtPublish;
// Installed translations that lookupBlockForTranslator reports: pc (bit 0
// for Thumb) and its answer (1 or 2).
u32 standInTranslatedPcs[8];
u32 standInTranslatedAnswers[8];

namespace {

TranslatorThreadState* guestPoolState;
volatile u32 guestPoolFree = 1;
TranslationRequest guestPoolRequest;
alignas(16) u8 madeBlock[sizeof(CachedBlock) + kInstallMaxEntries * sizeof(BlockEntry)];

TranslatorThreadState* poolState() {
  if (!guestPoolState) {
    u32 size = (sizeof(TranslatorThreadState) + 4095) & ~4095u;
    u32 p = sysMmap(0, size, kProtRead | kProtWrite, kMapPrivate | kMapAnonymous, -1, 0);
    if (p >= 0xFFFFF000u) fatalInternalError();
    TranslatorThreadState* s = (TranslatorThreadState*)(uptr)p;
    initArena(&s->nodeArena);
    initArena(&s->scratchArena);
    initArena(&s->mapArena);
    guestPoolState = s;
  }
  return guestPoolState;
}

u32 lineOf(u32 address) { return (address & 0xFFF) >> 7; }
u32 lineRun(u32 first, u32 last) { return (last >= 31 ? 0xFFFFFFFFu : (1u << (last + 1)) - 1) & ~((1u << first) - 1); }

PageRef* listedPage(InstallRecord* r, u32 page) {
  for (u32 i = 0; i < r->pageCount; i++)
    if ((r->pages[i].page & kPageRefNumberMask) == page && r->pages[i].key == page << 12) return &r->pages[i];
  return nullptr;
}

}  // namespace

// The calling thread asks to translate its current pc itself: a request
// from its guest state and the guest pool's state, lent to the thread. 0
// when the state is in use (the thread goes on interpreting).
u32 requestForegroundTranslation() {
  TranslatorThreadState* s = poolState();
  if (atomicCas<u32>(&guestPoolFree, 1, 0) != 1) return 0;
  ThreadBlock* b = currentThreadBlock();
  GuestCpuState* g = &b->cpu;
  guestPoolRequest.pc = g->r[15] & ~1u;
  guestPoolRequest.isaState = g->isaState;
  guestPoolRequest.vfpStride = g->fpStride;
  guestPoolRequest.vfpLength = g->fpLen;
  guestPoolRequest.codeChangeAtStart = 0;
  b->translationRequest = &guestPoolRequest;
  b->translatorState = s;
  b->rec.holdsTranslatorState = 1;
  return 1;
}

void releaseTranslatorThreadState() {
  ThreadBlock* b = currentThreadBlock();
  bool pooled = b->translatorState == guestPoolState && guestPoolState;
  b->translationRequest = nullptr;
  b->translatorState = nullptr;
  b->rec.holdsTranslatorState = 0;
  if (pooled) atomicStore<u32>(&guestPoolFree, 1);
}

void resetWorkerStartState() {}
void flushCodeCache(u32) {}
void purgeDroppedModules() {}

u32 lookupBlockForTranslator(u32 pc) {
  for (u32 i = 0; i < 8; i++)
    if (standInTranslatedPcs[i] && standInTranslatedPcs[i] == pc) return standInTranslatedAnswers[i];
  return 0;
}

u32 addBlockEntry(InstallRecord* r, u32 pc) {
  if (r->entryCount >= kInstallMaxEntries) abandonUnit(kInstallFullEntries);
  for (u32 i = 0; i < r->entryCount; i++)
    if (r->entries[i].guestPc == pc) return 255;
  u32 i = r->entryCount++;
  r->entries[i].link = i << kBlockEntryIndexShift;
  r->entries[i].guestPc = pc;
  r->entries[i].hostAddress = 0;
  return i;
}

void addPageRef(InstallRecord* r, u32 address, u32 length) {
  u32 end = address + length;
  for (u32 page = address >> 12; page <= end >> 12; page++) {
    s32 index = addPageRefByOffset(r, page << 12, page << 12);
    if (index < 0) continue;
    u32 first = page == address >> 12 ? lineOf(address) : 0;
    u32 last = page == end >> 12 ? lineOf(end) : 31;
    r->pages[index].lineMask |= lineRun(first, last);
    r->pages[index].page |= kPageRefCodeLines;
  }
}

SourceRange* addSourceRange(InstallRecord* r, u32 guestStart, u32 readAddress, u32 lastPage, u32 length, u32 flags,
                            const u8* data) {
  if (r->sourceRangeCount >= kInstallMaxSourceRanges) abandonUnit(kInstallFullSourceRanges);
  SourceRange* range = &r->sourceRanges[r->sourceRangeCount++];
  rtMemset(range, 0, sizeof *range);
  range->guestStart = guestStart;
  range->length = (u16)length;
  range->flags = (u16)(flags & 0xE37F);
  range->data = (u32)(uptr)data;
  for (u32 i = 0; i < r->entryCount; i++) {
    if (r->entries[i].guestPc != guestStart) continue;
    range->flags |= 0x80;
    range->entryIndex = (u8)i;
  }
  u32 lastByte = readAddress + (length ? length - 1 : 0);
  bool crosses = (lastByte >> 12) != (readAddress >> 12);
  if (PageRef* p = listedPage(r, readAddress >> 12)) {
    p->lineMask |= lineRun(lineOf(readAddress), crosses ? 31 : lineOf(lastByte));
    p->page |= kPageRefCodeLines;
  }
  if (crosses) {
    if (PageRef* p = listedPage(r, lastPage)) {
      p->lineMask |= lineRun(0, lineOf(lastByte));
      p->page |= kPageRefCodeLines;
    }
  }
  return range;
}

void sortSourceRanges(InstallRecord* r) {
  u32 n = r->sourceRangeCount;
  for (u32 i = 0; i < n; i++) r->sortedOrder[i] = (u8)i;
  // Bidirectional bubble sort of the index array by the ranges' keys.
  bool swapped = true;
  u32 lo = 0, hi = n ? n - 1 : 0;
  auto key = [r](u32 k) { return r->sourceRanges[r->sortedOrder[k]].guestStart; };
  auto swap = [r](u32 a, u32 b) {
    u8 t = r->sortedOrder[a];
    r->sortedOrder[a] = r->sortedOrder[b];
    r->sortedOrder[b] = t;
  };
  while (swapped && lo < hi) {
    swapped = false;
    for (u32 k = lo; k < hi; k++)
      if (key(k) > key(k + 1)) swap(k, k + 1), swapped = true;
    hi--;
    for (u32 k = hi; k > lo; k--)
      if (key(k - 1) > key(k)) swap(k - 1, k), swapped = true;
    lo++;
  }
}

void encodePcMap(InstallRecord*) { raiseArmedFailure(&pcMapStandInFailure); }

CachedBlock* installTranslatedBlock(InstallRecord* r, u32, u32, u32, u32) {
  raiseArmedFailure(&installStandInFailure);
  if (!installStandInMakesBlock) return nullptr;
  CachedBlock* b = (CachedBlock*)madeBlock;
  rtMemset(madeBlock, 0, sizeof madeBlock);
  b->mapAndEntries = (u16)(r->entryCount << kCachedBlockEntryShift);
  b->exitsAndPages = (u16)((r->exitCount & 0x1F) | ((r->pageCount & 0xF) << kCachedBlockPageRefShift));
  b->linksAndKind = (r->blockKind & 1) << 30;
  rtMemcpy(cachedBlockEntries(b), r->entries, r->entryCount * sizeof(BlockEntry));
  return b;
}

void publishBlock(CachedBlock* block) {
  publishedBlockCount++;
  lastPublishedBlock = block;
  pageBitsAtPublish = block->exitsAndPages & kCachedBlockPageRefMask;
}
