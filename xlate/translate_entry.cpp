// The translation driver. One unit turns the calling thread's
// TranslationRequest into at most one installed CachedBlock: set-up, the
// pipeline of passes (one line each, in order), the worker's check against
// invalidated ranges, installation, publication and the hot-counter
// refresh, then the completion, which never returns.
//
// A unit is never given up through return codes: a limit that trips leaves
// through escape 36 (checkLimit) or 37 (checkStack), whose continuations
// here derive smaller limits and restart the unit, or end the request
// without a block. A request that ends without a block re-arms its pc's hot
// counter, so that the interpreter does not find the pc hot again at once.
#include "xlate/translate_entry.h"

#include "codecache/helper_segment.h"
#include "codecache/module_registry.h"
#include "interp/interp_loop.h"
#include "interp/interp_profile.h"
#include "runtime/log.h"
#include "runtime/pc_sets.h"
#include "runtime/rtlibc.h"
#include "runtime/runloop.h"
#include "runtime/stop_world.h"
#include "runtime/syscall.h"
#include "backend/backend.h"
#include "xlate/front/front_passes.h"
#include "xlate/front/ir_dump.h"
#include "xlate/front/neighbour_services.h"
#include "xlate/front/opcode_props.h"
#include "xlate/isel/isel.h"
#include "xlate/isel/vfp_helpers.h"

// The x86 encoder's one-time set-up (the encoder's own header clashes with
// the IR's names).
int initEncoderOnce();

u32 abandonReasonCounts[kAbandonReasonSlots];
u32 unitsGivenUp;
u32 retriesStarted;
u32 unitsStarted;
u32 blocksInstalled;
// Weak: the translating test build sets it from the start.
__attribute__((weak)) u32 verifyTranslationUnits = 0;
void (*translationPassObserver)(u32 pass);

// Whether an emitted unit is installed. Weak: velmora installs every unit;
// the test build that looks for a unit that goes wrong installs only some
// and writes one out.
__attribute__((weak)) u32 translationInstallGate(TranslatorThreadState*) { return 1; }

namespace {

enum : u32 {
  kWord0Kept = 0x07FFFFFF,       // word 0 bits that a retry keeps from the unit's own word
  kWord0Compared = 0x07FFFFFF,   // bits 0-26, compared to tell whether a retry brought anything smaller
  kRingMask = kInvalidatedRanges - 1,
  kDropDistance = 1024,          // a counter that moved further drops every unit with code lines
};

TranslationRequest* currentRequest() { return currentThreadBlock()->translationRequest; }

HotCounterEntry* hotTableEntry(u32 selector, u32 pc) {
  // Both selectors address the interpreter's one table.
  (void)selector;
  return &HotCounterTable[hotCounterIndex(pc)];
}

void storeHotEntry(HotCounterEntry* e, u16 tag, s32 count) {
  HotCounterEntry n = {tag, (s16)count};
  *(volatile u32*)e = *(u32*)&n;
}

// The request's pc gets a fresh {tag, threshold}: a request that ends
// without a block must not leave the count at 0, or the next pass would
// find the pc hot again and translate it for ever.
void rearmEntryCounter(TranslatorThreadState* s) {
  u32 pc = s->entryPc;
  storeHotEntry(hotTableEntry(s->hotTableSelector, pc), hotCounterTag(pc), (s32)hotTableThreshold(s->hotTableSelector));
}

void releaseHeldLocks(TranslatorThreadState* s) {
  if (s->blockIndexLockHeld) {
    s->blockIndexLockHeld = 0;
    rtUnlock(&BlockIndexLock);
  }
  if (s->regionLockHeld) {
    s->regionLockHeld = 0;
    rtUnlock(&regionSelectionLock);
  }
}

void emptyUnitArenas(TranslatorThreadState* s) {
  emptyArena(&s->nodeArena);
  emptyArena(&s->scratchArena);
  emptyArena(&s->mapArena);
}

VM_NORETURN void complete(TranslatorThreadState* s, CachedBlock* block) {
  if (!block) rearmEntryCounter(s);
  s->completion(block, s->completionData);
  // A completion must not return.
  fatalInternalError();
}

// Steps 4 and 5 of the set-up: everything an attempt starts from.
void setUpAttempt(TranslatorThreadState* s, u32 options0, u32 options1) {
  emptyArena(&s->nodeArena);
  emptyArena(&s->scratchArena);
  // The record is cleared up to its pc-map points: a point is written
  // whole when it is added, and only the points below the count are read.
  rtMemset(&s->installRecord, 0, offsetof(InstallRecord, pcMapPoints));
  s->installRecord.pcMapCapacity = kPcMapCapacity;
  s->blockIndexLockHeld = 0;
  s->guestInsnCount = 0;
  s->nodeGuestAddress = 0;
  s->lowering = 0;
  s->softFloatCursor = nullptr;
  s->softFloatNextKept = 0;
  s->largeUnit = 0;
  s->liveMapMask = 0;
  s->loopCount = 0;
  initUnitLists(s);
  newRegisterStateRecord(s);
  s->regionLockHeld = 0;
  s->compactRegion = 0;
  s->fpRegion = 0;
  s->preheaderFlags = 0;
  s->decodeFlags = 0;
  listInit(&s->sideList);
  s->insnWordCursor = s->insnWords;
  s->valueTable = nullptr;
  emptyArena(&s->mapArena);

  s->options0 = options0;
  s->options1 = options1;
  s->mapWords[0] = 0;
  s->lazyFlags = kLazyFlagsAtStart;
  s->liveFlags = 0xFF;
  s->carryPending = 0;
  s->carrySource = 0;
  s->savedCarry = 0;
  s->complementCarry = 0;
  s->lazySpare[0] = s->lazySpare[1] = 0;
  s->targetCount = 1;
  s->targets[0] = 0;
}

// A fault found by the verifier stops the process with the unit's text.
void verifyAfter(u32 pass) {
  if (translationPassObserver) translationPassObserver(pass);
  if (!verifyTranslationUnits) return;
  static char text[1 << 16];
  IrText t;
  irTextInit(&t, text, sizeof text);
  if (!verifyTranslationUnit(pass, &t)) return;
  irTextAppend(&t, "--- unit at 0x%08x after %s\n", currentTranslatorState()->entryPc, UnitPassNames[pass]);
  dumpTranslationUnit(&t);
  sysWrite(2, text, t.length);
  fatalStop();
}

// The pre-header request: the reasons region selection and ordering noted,
// and the loop, library-call and vector marks of the unit.
u32 preheaderRequest(const TranslatorThreadState* s) {
  u32 r = s->preheaderFlags;
  if (s->loopCount > 0) r |= 0x10;
  if (s->decodeFlags & kInsnLibCallReturn) r |= 0x40;
  if (s->unitFlags & kUnitVectorRegs) r |= 0x200;
  return r;
}

void insertPreheadersWhenAsked(TranslatorThreadState* s) {
  if (preheaderRequest(s)) insertPreheaders(s);
}

// A worker's unit is dropped when guest code it was made from may have
// changed since it started.
void checkInvalidatedRanges(TranslatorThreadState* s, const TranslationRequest* r) {
  if (!unitSourceChanged(s, r->codeChangeAtStart)) return;
  s->blockIndexLockHeld = 0;
  rtUnlock(&BlockIndexLock);
  s->guestInsnCount = 0;
  checkStack(0);
}

// The passes of one attempt, in order, then installation and the end.
VM_NORETURN void runPipeline(TranslatorThreadState* s) {
  unitsStarted++;
  selectRegion(s->entryPc);                          verifyAfter(kPassRegion);
  orderRegionBlocks(1, s);                           verifyAfter(kPassOrder);
  simplifyRegionCfg();                               verifyAfter(kPassSimplify);
  s->installRecord.blockKind = (s->installRecord.blockKind & ~1u) | (s->compactRegion & 1);
  s->largeUnit = (s->guestInsnCount > 24 || (s->loopCount > 0 && s->guestInsnCount > 8) || s->heavyInsnCount > 4);
  s->lowering = 1;
  insertPreheadersWhenAsked(s);                      verifyAfter(kPassPreheaders);
  sinkFlagOnlyCompares();
  computeFlagLiveness(1);                            verifyAfter(kPassLiveness);
  selectBlocks();                                    verifyAfter(kPassSelect);
  reconcileBlockRegisterMaps(s);                     verifyAfter(kPassRegisterMap);
  encodePcMap(&s->installRecord);
  emptyArena(&s->scratchArena);
  runBackEnd();                                      verifyAfter(kPassBackEnd);
  insertAllBlockEndJumps();                          verifyAfter(kPassBlockEnds);
  emitTranslationUnit();

  TranslationRequest* r = currentRequest();
  if (currentThreadRecord()->isWorker) {
    rtLock(&BlockIndexLock);
    s->blockIndexLockHeld = 1;
    checkInvalidatedRanges(s, r);
  }
  CachedBlock* block = nullptr;
  if (translationInstallGate(s))
    block = installTranslatedBlock(&s->installRecord, s->guestInsnCount, s->options0, s->options1, 0);
  else
    addNoTranslatePc(s->entryPc);
  if (block) {
    blocksInstalled++;
    rtLock(&block->lock);
    if (s->options0 & kOpt0Publish) {
      // Publication sees a block without page references.
      u16 pages = block->exitsAndFlags & kBlockPageCountMask;
      block->exitsAndFlags &= (u16)~kBlockPageCountMask;
      publishBlock(block);
      block->exitsAndFlags |= pages;
    }
    refreshHotCounters(block, s);
    rtUnlock(&block->lock);
  }
  if (s->blockIndexLockHeld) {
    s->blockIndexLockHeld = 0;
    rtUnlock(&BlockIndexLock);
  }
  emptyArena(&s->nodeArena);
  emptyArena(&s->scratchArena);
  if (s->regionLockHeld) {
    s->regionLockHeld = 0;
    rtUnlock(&regionSelectionLock);
  }
  emptyArena(&s->mapArena);
  complete(s, block);
}

u32 optionsGrown(u32 w1) { return optMaxGrownBlocks(w1); }

}  // namespace


bool unitSourceChanged(const TranslatorThreadState* s, u32 codeChangeAtStart) {
  s32 d = (s32)(CodeChangeCounter - codeChangeAtStart);
  if (d <= 0) return false;
  const InstallRecord& ir = s->installRecord;
  for (u32 i = 0; i < ir.pageCount; i++) {
    const PageRef& p = ir.pages[i];
    if (!(p.page & kPageRefCodeLines) || !p.lineMask) continue;
    if (d > (s32)kDropDistance) return true;
    u32 page = p.page & kPageRefNumberMask;
    u32 index = invalidatedRangeRing.next;
    for (s32 k = 0; k < d; k++) {
      index = index == 0 ? kInvalidatedRanges - 1 : index - 1;
      const InvalidatedRange& e = invalidatedRangeRing.entries[index & kRingMask];
      if ((e.start >> 12) <= page && page <= (e.end >> 12)) return true;
    }
  }
  return false;
}


void translateUnit(u32 kind, u32 hotTableSelector) {
  TranslationOptions o = defaultOptions(0);
  translateUnitWithOptions(kind, hotTableSelector, o.word0 | kOpt0Publish, o.word1, finishTranslationUnit, 0);
}

void translateUnitWithOptions(u32 kind, u32 hotTableSelector, u32 options0, u32 options1,
                              TranslationCompletion completion, u32 completionData) {
  TranslatorThreadState* s = currentTranslatorState();
  TranslationRequest* r = currentRequest();
  r->codeChangeAtStart = CodeChangeCounter;
  flushCodeCache(0);
  setUpAttempt(s, options0, options1);
  s->unitKind = kind;
  s->hotTableSelector = hotTableSelector;
  s->entryPc = r->pc;
  s->vfpStride = (r->vfpStride & 3) == 0 ? 1 : 2;
  s->vfpLength = (u8)(r->vfpLength + 1);
  s->vfpCodes = (u16)(r->vfpStride | (r->vfpLength << 8));
  s->thumb = r->isaState;
  s->completion = completion;
  s->completionData = completionData;
  if (ownsGlobalStop()) {
    s->guestInsnCount = 0;
    checkStack(0);
  }
  runPipeline(s);
}

void retranslateUnit(u32 options0, u32 options1) {
  TranslatorThreadState* s = currentTranslatorState();
  releaseHeldLocks(s);
  emptyUnitArenas(s);
  flushCodeCache(0);
  setUpAttempt(s, options0, options1);
  runPipeline(s);
}

void retryUnit(TranslatorThreadState* s) {
  abandonReasonCounts[s->abandonReason < kAbandonReasonSlots ? s->abandonReason : kAbandonReasonSlots - 1]++;
  u32 m1 = optMaxInsns(s->options1) < s->guestInsnCount ? optMaxInsns(s->options1) : s->guestInsnCount;
  u32 m2 = optMaxFpInsns(s->options1) < s->guestInsnCount ? optMaxFpInsns(s->options1) : s->guestInsnCount;
  if (m1 == 0 || m2 == 0) {
    unitsGivenUp++;
    releaseHeldLocks(s);
    emptyUnitArenas(s);
    complete(s, nullptr);
  }
  u32 new0 = s->failureOptions0 | (s->options0 & kWord0Kept);
  u32 new1 = s->failureOptions1;
  if (optMaxInsns(new1) > m1) new1 = optSetMaxInsns(new1, m1);
  if (optMaxFpInsns(new1) > m2) new1 = optSetMaxFpInsns(new1, m2);
  new1 &= ~(kOpt1SpareMask << kOpt1SpareShift);
  bool nothingSmaller = (new0 & kWord0Compared) == (s->options0 & kWord0Compared) && optMaxInsns(new1) == m1 &&
                        (optMaxFpInsns(new1) == m2 || !s->fpRegion) &&
                        optionsGrown(new1) == optionsGrown(s->options1);
  if (nothingSmaller) {
    new1 = optSetMaxInsns(new1, m1 / 2);
    new1 = optSetMaxFpInsns(new1, optMaxFpInsns(new1) / 2);
  }
  retriesStarted++;
  retranslateUnit(new0, new1);
}

void handleLimitEscape() {
  translatorNoOpHook(0);
  retryUnit(currentTranslatorState());
}

void handleStackEscape() {
  translatorNoOpHook(0);
  TranslatorThreadState* s = currentTranslatorState();
  s->failureOptions0 = s->options0;
  s->failureOptions1 = s->options1;
  s->abandonReason = kAbandonStack;
  retryUnit(s);
}

void finishTranslationUnit(CachedBlock*, u32) {
  releaseTranslatorThreadState();
  purgeDroppedModules();
  raiseTranslatorEscape(kEscapeReenter);
}

void refreshHotCounters(CachedBlock* block, TranslatorThreadState* s) {
  u32 threshold = hotTableThreshold(s->hotTableSelector);
  BlockEntry* entries = blockEntries(block);
  for (u32 i = 0; i < blockEntryCount(block); i++) {
    u32 pc = entries[i].guestPc;
    if (pc) storeHotEntry(hotTableEntry(s->hotTableSelector, pc), hotCounterTag(pc), (s32)threshold);
  }
  for (u32 i = 0; i < s->hotCreditCount; i++) {
    u32 pc = s->hotCredits[i].guestPc, credit = s->hotCredits[i].credit;
    HotCounterEntry* e = hotTableEntry(s->hotTableSelector, pc);
    u16 tag = hotCounterTag(pc);
    u32 visits = e->tag == tag ? threshold - (u32)(s32)e->count : 0;
    if (credit > visits) storeHotEntry(e, tag, (s32)(threshold - credit));
  }
}

void initTranslatorGlobals() {
  rtLockInit(&regionSelectionLock);
  rtLockInit(&BlockIndexLock);
  resetWorkerStartState();
  initDecoderTables();
  identityPointer(0);
  initEncoderOnce();
  // Arena chunks beyond the pool's are kept by the states that used them.
  arenaChunkFallback = spareOrHeapArenaChunk;
  // The routines outside the helper segment that translated code calls:
  // libvelmora's units reach them through the segment's forwarders while
  // its copy is in use.
  const void* const outward[] = {(const void*)vfpRedoScalar, (const void*)vfpCvtFixedSingle,
                                 (const void*)vfpCvtFixedDouble, (const void*)vfpCvtSingleToHalf,
                                 (const void*)vfpCvtHalfToSingle};
  for (const void* routine : outward) registerOutwardRoutine((u32)(uptr)routine);
}
