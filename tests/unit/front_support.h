// Shared set-up of the translator front-end tests: guest code at a fixed
// address (the assembled fixtures), crafted interpreter profiles (hot
// counters, condition histories, indirect targets, recognised routines),
// a whole translation run as a translation worker runs it (the escapes of a
// tripped limit come back to the worker's frame and retry), failures armed
// at the end of the back end and in front of emission, and the unit's text
// after chosen passes.
#pragma once

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "interp/interp_profile.h"
#include "runtime/pc_sets.h"
#include "runtime/signals.h"
#include "runtime/stop_world.h"
#include "runtime/threads.h"
#include "tests/unit/front_fixtures_gen.h"
#include "tests/unit/xlate_support.h"
#include "xlate/front/front_passes.h"
#include "xlate/front/neighbour_services.h"
#include "xlate/front/stage_failure.h"
#include "xlate/translate_entry.h"

// Failures that a test arms for the back end (raised when it has run) and
// for emission (raised in front of it): the unit is given up there as the
// stage does when one of its limits trips.
inline StageFailure backEndStageFailure, emitStageFailure;

// Installed translations as region selection sees them: pc (bit 0 for
// Thumb) and the code cache's answer (1 or 2).
inline u32 standInTranslatedPcs[8], standInTranslatedAnswers[8];
inline u32 standInTranslationAt(u32 pc) {
  for (u32 i = 0; i < 8; i++)
    if (standInTranslatedPcs[i] && standInTranslatedPcs[i] == pc) return standInTranslatedAnswers[i];
  return 0;
}

enum : u32 {
  kGuestArea = 0x30000000,
  kGuestAreaSize = 0x20000,
};

// The guest code area, mapped readable and writable once.
inline u8* guestArea() {
  static u8* area;
  if (!area) {
    void* p = mmap((void*)(uptr)kGuestArea, kGuestAreaSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != (void*)(uptr)kGuestArea) abort();
    area = (u8*)p;
  }
  return area;
}

inline void placeWords(u32 address, const std::vector<u32>& words) {
  guestArea();
  memcpy((void*)(uptr)address, words.data(), words.size() * 4);
}

inline const FrontFixture& fixture(const char* name) {
  for (const FrontFixture& f : kFrontFixtures)
    if (!strcmp(f.name, name)) return f;
  abort();
}

inline u32 label(const FrontFixture& f, const char* name) {
  for (u32 i = 0; i < f.labelCount; i++)
    if (!strcmp(f.labels[i].name, name)) return f.labels[i].address;
  ADD_FAILURE() << "fixture " << f.name << " has no label " << name;
  return 0;
}

inline void placeFixture(const FrontFixture& f) {
  guestArea();
  memset((void*)(uptr)kGuestArea, 0, kGuestAreaSize);
  memcpy((void*)(uptr)f.base, f.bytes, f.size);
}

// Interpreter profiles and the stand-ins as a fresh process has them; the
// host fault handler in place, so that reading unmapped guest code fails
// softly as the guest-word probe expects.
inline void resetProfiles() {
  testTranslatorState();
  static bool handlers;
  if (!handlers) {
    if (!threadListSentinel.listNext) initThreadList();
    initSignalEmulation();
    handlers = true;
  }
  resetHotCounters();
  allocGuestPcSets();
  clearLibCallMap();
  memset(standInTranslatedPcs, 0, sizeof standInTranslatedPcs);
  memset(standInTranslatedAnswers, 0, sizeof standInTranslatedAnswers);
  installedTranslationAt = standInTranslationAt;
  backEndStageFailure = emitStageFailure = StageFailure{};
  memset(abandonReasonCounts, 0, kAbandonReasonSlots * 4);
  memset(installCodeCounts, 0, sizeof installCodeCounts);
  unitsGivenUp = retriesStarted = 0;
  invalidatedRangeRing.next = 0;
}

// The interpreter has seen pc `visits` times.
inline void setVisits(u32 pc, u32 visits) {
  HotCounterEntry& e = HotCounterTable[hotCounterIndex(pc)];
  e.tag = hotCounterTag(pc);
  e.count = (s16)(hotThreshold - visits);
}
inline void setHistory(u32 pc, u32 history) {
  ConditionHistoryEntry& e = ConditionHistoryTable[conditionHistoryIndex(pc)];
  e.tag = conditionHistoryTag(pc);
  e.history = (u16)history;
}
inline void setIndirectTarget(u32 site, u32 target) { recordIndirectBranch(site, target); }
inline void bindRoutine(const char* name, u32 address, u32 length) {
  lockLibCallMap();
  bindLibCall(name, address, length, 1);
  unlockLibCallMap();
}

// How a translation ended.
struct TranslationRun {
  bool completed = false;
  bool reachedEmission = false;   // the unit got through every pass
  CachedBlock* block = nullptr;
  u32 attempts = 0;
  std::vector<u32> reasons;       // the AbandonReason of each retry
  std::vector<u32> options1;      // word 1 of each attempt
  std::string text;               // the unit after the observed passes
};

namespace frontrun {
inline TranslationRun* current;
inline u32 observedPasses;
inline CachedBlock* completedBlock;
// A test's own look at the unit after each pass (set before translateAt).
inline void (*extraObserver)(u32 pass);
inline void observe(u32 pass) {
  TranslatorThreadState* s = currentTranslatorState();
  if (extraObserver) extraObserver(pass);
  if (pass == kPassBackEnd) raiseArmedFailure(&backEndStageFailure);
  if (pass == kPassBlockEnds) {
    raiseArmedFailure(&emitStageFailure);
    current->reachedEmission = true;
  }
  if (pass == kPassRegion) {
    current->attempts++;
    current->options1.push_back(s->options1);
  }
  static char buffer[1 << 18];
  IrText t;
  irTextInit(&t, buffer, sizeof buffer);
  if (verifyTranslationUnit(pass, &t)) {
    dumpTranslationUnit(&t);
    ADD_FAILURE() << std::string(buffer, t.length);
  }
  if (!(observedPasses & (1u << pass))) return;
  irTextInit(&t, buffer, sizeof buffer);
  irTextAppend(&t, "=== after %s\n", UnitPassNames[pass]);
  dumpTranslationUnit(&t);
  current->text.append(buffer, t.length);
}
// The unit's completion: the test's state and request are its own, not the
// code cache's pools', so it only lets go of them and leaves as
// finishTranslationUnit leaves.
inline void completion(CachedBlock* block, u32) {
  completedBlock = block;
  ThreadBlock* b = currentThreadBlock();
  b->translationRequest = nullptr;
  b->translatorState = nullptr;
  raiseTranslatorEscape(kEscapeReenter);
}
}  // namespace frontrun

enum : u32 {
  kObserveNone = 0,
  kObserveAll = (1u << kPassCount) - 1,
};

// Translates pc as a translation worker does (the unit's escapes return to
// the worker's frame, which continues the retry), with verification after
// every pass. `passes` selects the passes after which the unit's text is
// kept; `options` are the unit's option words (the defaults with publish
// when not given).
inline TranslationRun translateAt(u32 pc, u32 thumb, u32 passes = kObserveNone, const TranslationOptions* options = nullptr) {
  TranslationRun run;
  TranslatorThreadState* s = testTranslatorState();
  ThreadBlock* b = currentThreadBlock();
  static TranslationRequest request;
  request = TranslationRequest{};
  request.pc = pc;
  request.isaState = thumb;
  b->translationRequest = &request;
  b->translatorState = s;
  // The translation runs on this stack, its depth checked against a top
  // just above this frame; the thread's own runtime stack comes back
  // afterwards (a guest run after the translation switches to it, and the
  // top set here may lie past the end of this stack).
  u32 sp = (u32)(uptr)__builtin_frame_address(0);
  const u32 savedStackTop = b->area.runtimeStackTop;
  b->area.runtimeStackTop = (sp + 0x1000) & ~0xFu;
  static GuardFrame frame;
  static volatile u32 phase;
  frontrun::current = &run;
  frontrun::observedPasses = passes;
  frontrun::completedBlock = nullptr;
  translationPassObserver = frontrun::observe;
  verifyTranslationUnits = 0;
  TranslationOptions o = options ? *options : defaultOptions(0);
  if (!options) o.word0 |= kOpt0Publish;
  u32 before[kAbandonReasonSlots];
  memcpy(before, abandonReasonCounts, sizeof before);
  ThreadRecord* rec = currentThreadRecord();
  rec->isWorker = 1;
  rec->workerFrame = &frame;
  phase = 0;
  u32 r = guardSetjmp(&frame);
  if (phase == 0) {
    phase = 1;
    translateUnitWithOptions(3, 1, o.word0, o.word1, frontrun::completion, 0);
  }
  if (r == 1) handleStackEscape();
  if (r == 2) handleLimitEscape();
  rec = currentThreadRecord();
  rec->isWorker = 0;
  rec->workerFrame = nullptr;
  translationPassObserver = nullptr;
  run.completed = true;
  run.block = frontrun::completedBlock;
  // The retries in order are not kept by the driver; the counts per reason
  // are, which is what the tests compare.
  for (u32 k = 0; k < kAbandonReasonSlots; k++)
    for (u32 n = before[k]; n < abandonReasonCounts[k]; n++) run.reasons.push_back(k);
  // The unit keeps its state for inspection.
  b->translatorState = s;
  b->translationRequest = &request;
  b->area.runtimeStackTop = savedStackTop;
  return run;
}

// The unit of the last translation, verified after each pass, as text.
inline std::string unitText() {
  static char buffer[1 << 18];
  IrText t;
  irTextInit(&t, buffer, sizeof buffer);
  dumpTranslationUnit(&t);
  return std::string(buffer, t.length);
}

inline std::string verifierText(u32 pass) {
  static char buffer[1 << 16];
  IrText t;
  irTextInit(&t, buffer, sizeof buffer);
  verifyTranslationUnit(pass, &t);
  return std::string(buffer, t.length);
}

// ---------------------------------------------------------------------------
// Hand-built units: blocks of ARM or Thumb words decoded as region
// selection decodes them, joined by chosen edges, outside the driver. Run
// the building and the passes inside runUnitStep, which catches a unit's
// escape.

inline void beginHandUnit(u32 thumb = 0) {
  TranslatorThreadState* s = testTranslatorState();
  resetUnit(s, thumb);
  s->hotTableSelector = 1;
  s->hotCreditCount = 0;
  s->loopCount = 0;
  s->preheaderFlags = 0;
  s->fpRegion = 0;
  s->largeUnit = 0;
  s->liveMapMask = 0;
  s->valueTable = nullptr;
  ThreadBlock* b = currentThreadBlock();
  b->area.runtimeStackTop = ((u32)(uptr)__builtin_frame_address(0) + 0x1000) & ~0xFu;
}

// A block at address holding the given ARM words, appended to blockList.
inline IrBlock* handBlock(u32 address, const std::vector<u32>& words, u32 weight = 100) {
  placeWords(address, words);
  IrBlock* b = newBlockAtPc(address);
  for (u32 i = 0; i < words.size(); i++) {
    GuestInsn* g = fetchGuestInsn(b, address + 4 * i);
    if (!g) ADD_FAILURE() << "word " << std::hex << words[i] << " was refused";
  }
  b->weight = weight;
  appendToBlockList(b);
  return b;
}

// An empty block (an exit) at address, appended to blockList.
inline IrBlock* handStub(u32 address) {
  IrBlock* b = newBlockAtPc(address);
  appendToBlockList(b);
  return b;
}

inline IrEdge* handEdge(IrBlock* from, IrBlock* to, u8 flags, u32 probability) {
  IrEdge* e = addIrEdge(from, to);
  e->flags = flags;
  e->probability = (u8)probability;
  return e;
}

inline std::vector<IrBlock*> listedBlocks() {
  std::vector<IrBlock*> v;
  IrBlock* head = blockListHead();
  for (IrBlock* b = head->next; b != head; b = b->next) v.push_back(b);
  return v;
}

inline std::vector<IrEdge*> outEdges(IrBlock* b) {
  std::vector<IrEdge*> v;
  for (u32 i = b->firstOutEdge; i; i = irEdge(i)->nextOut) v.push_back(irEdge(i));
  return v;
}

inline std::vector<GuestInsn*> insnsOf(IrBlock* b) {
  std::vector<GuestInsn*> v;
  for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) v.push_back(insnOfLink(l));
  return v;
}
