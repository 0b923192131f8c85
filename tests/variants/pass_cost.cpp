// velmora_passcost: velmora_hot1 with the time of every translator pass
// counted (rdtsc around each pass, the link wrapping each pass's function
// with --wrap), for measuring what one translation unit costs. At the
// guest's exit it writes the translation statistics and a table to
// standard error: the time per unit and per guest instruction taken into
// the units, then per pass its calls, its cycles per unit and its share of
// the time from a unit's start to its completion. Passes nest (the back end
// holds value tracking and the allocators, the emitter the guest state
// map's work): a row is inclusive, its share of the unit's total. Then
// the clears by size that cost the most, and on the first line a digest of
// what the units handed to installation (the code with the words that name
// the program's own image left out, and separately the layout: code sizes,
// guest state maps, pc-map points, relocations), so that two builds can be
// shown to translate one run alike.
//
// The product is not changed by any of this: only this program's link
// redirects the calls.
#include "codecache/install_record.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"
#include "tests/variants/translation_report.h"
#include "xlate/front/translator_state.h"
#include "xlate/translate_entry.h"

struct IrBlockListHead;
struct TraceListHead;
struct IrBlock;
struct IrNode;

u32 startHotThreshold = 1;

namespace {

// In line, unlike hardwareTimeStamp: it brackets every timed pass.
VM_INLINE u64 readTsc() {
  u32 lo, hi;
  __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return ((u64)hi << 32) | lo;
}

enum PassRow : u32 {
  kRowUnit, kRowRegion, kRowOrder, kRowSimplify, kRowPreheaders, kRowSinkCompares, kRowFlagLiveness,
  kRowSelect, kRowRegisterMaps, kRowPcMap, kRowBackEnd, kRowTraces, kRowValues,
  kRowEmptyTraces, kRowLocal, kRowBlockLiveness, kRowGlobal, kRowCleanUp, kRowCanonicalise,
  kRowBlockEnds, kRowEmit, kRowStateInit, kRowStateBlock, kRowStateNode, kRowStateFinish, kRowInstall,
  kRowMemset, kRowCount,
};

const char* const kRowNames[kRowCount] = {
    "unit (start to completion)", "selectRegion", "orderRegionBlocks", "simplifyRegionCfg", "insertPreheaders",
    "sinkFlagOnlyCompares", "computeFlagLiveness", "selectBlocks", "reconcileBlockRegisterMaps", "encodePcMap",
    "runBackEnd", "  formTraces", "  trackValues", "  removeEmptyTraceBlocks",
    "  allocateRegistersLocal", "  computeBlockLiveness", "  allocateRegistersGlobal",
    "  cleanUpAfterAllocation", "  canonicaliseMoves", "insertAllBlockEndJumps", "emitTranslationUnit",
    "  initGuestStateMap", "  noteGuestBlockStart", "  noteGuestNode", "  finishGuestStateMap",
    "installTranslatedBlock", "rtMemset (any caller, inside units)",
};

u64 cycles[kRowCount];
enum : u32 { kMemsetSizes = 64 };
u32 memsetSizes[kMemsetSizes];
u64 memsetCycles[kMemsetSizes];
u32 memsetCalls[kMemsetSizes];
u32 calls[kRowCount];
u64 guestInsns;  // of the units, as their regions last took them
u64 unitStart;
u32 inUnit;
u64 firstTsc, firstNs;

u64 nowNs() {
  u32 ts[2];
  rawSyscall6(kSysClockGettime, 1 /* CLOCK_MONOTONIC */, (u32)(uptr)ts, 0, 0, 0, 0);
  return (u64)ts[0] * 1000000000ull + ts[1];
}

struct Timed {
  u32 row;
  u64 start;
  explicit Timed(u32 r) : row(r), start(readTsc()) {}
  ~Timed() {
    cycles[row] += readTsc() - start;
    calls[row]++;
  }
};

}  // namespace

#define WRAP(row, ret, name, params, args) \
  extern "C" ret __real_##name params;      \
  extern "C" ret __wrap_##name params {     \
    Timed timed_(row);                      \
    return __real_##name args;              \
  }

WRAP(kRowRegion, void, _Z12selectRegionj, (u32 pc), (pc))
WRAP(kRowOrder, void, _Z17orderRegionBlocksjP21TranslatorThreadState, (u32 a, TranslatorThreadState* s), (a, s))
WRAP(kRowSimplify, void, _Z17simplifyRegionCfgv, (), ())
WRAP(kRowPreheaders, void, _Z16insertPreheadersP21TranslatorThreadState, (TranslatorThreadState* s), (s))
WRAP(kRowSinkCompares, void, _Z20sinkFlagOnlyComparesv, (), ())
WRAP(kRowFlagLiveness, void, _Z19computeFlagLivenessj, (u32 a), (a))
WRAP(kRowSelect, void, _Z12selectBlocksv, (), ())
WRAP(kRowRegisterMaps, void, _Z26reconcileBlockRegisterMapsP21TranslatorThreadState, (TranslatorThreadState* s), (s))
WRAP(kRowPcMap, void, _Z11encodePcMapP13InstallRecord, (InstallRecord* r), (r))
WRAP(kRowBackEnd, void, _Z10runBackEndv, (), ())
WRAP(kRowTraces, void, _Z10formTracesP15IrBlockListHeadP13TraceListHead, (IrBlockListHead* b, TraceListHead* t), (b, t))
WRAP(kRowValues, void, _Z11trackValuesP21TranslatorThreadState, (TranslatorThreadState* s), (s))
WRAP(kRowEmptyTraces, void, _Z22removeEmptyTraceBlocksP13TraceListHead, (TraceListHead* t), (t))
WRAP(kRowLocal, void, _Z22allocateRegistersLocalP21TranslatorThreadState, (TranslatorThreadState* s), (s))
WRAP(kRowBlockLiveness, void, _Z20computeBlockLivenessv, (), ())
WRAP(kRowGlobal, void, _Z23allocateRegistersGlobalP21TranslatorThreadState, (TranslatorThreadState* s), (s))
WRAP(kRowCleanUp, void, _Z22cleanUpAfterAllocationP15IrBlockListHead, (IrBlockListHead* b), (b))
WRAP(kRowCanonicalise, void, _Z17canonicaliseMovesP15IrBlockListHead, (IrBlockListHead* b), (b))
WRAP(kRowBlockEnds, void, _Z22insertAllBlockEndJumpsv, (), ())
WRAP(kRowEmit, void, _Z19emitTranslationUnitv, (), ())
WRAP(kRowStateInit, void, _Z17initGuestStateMapP21TranslatorThreadState, (TranslatorThreadState* s), (s))
WRAP(kRowStateBlock, void, _Z19noteGuestBlockStartP21TranslatorThreadStatePK7IrBlockj,
     (TranslatorThreadState* s, const IrBlock* b, u32 p), (s, b, p))
WRAP(kRowStateNode, void, _Z13noteGuestNodeP21TranslatorThreadStatePK6IrNodejj,
     (TranslatorThreadState* s, const IrNode* n, u32 a, u32 b), (s, n, a, b))
WRAP(kRowStateFinish, void, _Z19finishGuestStateMapP21TranslatorThreadStatej, (TranslatorThreadState* s, u32 n), (s, n))

// A digest of everything the units hand to installation (code, guest state
// map, pc-map points, exits), so that two builds can be shown to translate
// alike: equal digests on one run, equal code.
u32 unitDigest = 2166136261u;
u32 layoutDigest = 2166136261u;
void digestBytes(const void* p, u32 n) {
  const u8* b = (const u8*)p;
  for (u32 i = 0; i < n; i++) unitDigest = (unitDigest ^ b[i]) * 16777619u;
}

extern "C" char __executable_start[], _end[];

// The code with every word that holds an address inside the program (a
// routine or a record that translated code reaches) left out: two builds
// place those differently.
void digestCode(const u8* code, u32 n) {
  for (u32 i = 0; i < n; i++) {
    u32 w = 0;
    if (i + 4 <= n) rtMemcpy(&w, code + i, 4);
    if (w >= (u32)(uptr)__executable_start && w < (u32)(uptr)_end) {
      i += 3;
      continue;
    }
    unitDigest = (unitDigest ^ code[i]) * 16777619u;
  }
}

extern "C" CachedBlock* __real__Z22installTranslatedBlockP13InstallRecordjjjj(InstallRecord* r, u32 a, u32 b, u32 c,
                                                                               u32 d);
extern "C" CachedBlock* __wrap__Z22installTranslatedBlockP13InstallRecordjjjj(InstallRecord* r, u32 a, u32 b, u32 c,
                                                                               u32 d) {
  // The digests are this tool's own work: their time is left out of the unit.
  u64 digestStart = readTsc();
  digestCode(r->code, r->codeSize);
  u32 codeOnly = unitDigest;
  unitDigest = layoutDigest;
  digestBytes(&r->codeSize, 4);
  digestBytes((const void*)(uptr)r->guestStateMap, r->guestStateMapSize);
  digestBytes(r->pcMapPoints, r->pcMapCount * sizeof(PcMapPoint));
  digestBytes(r->relocations, r->relocationCount * sizeof(Relocation));
  layoutDigest = unitDigest;
  unitDigest = codeOnly;
  unitStart += readTsc() - digestStart;
  Timed timed_(kRowInstall);
  return __real__Z22installTranslatedBlockP13InstallRecordjjjj(r, a, b, c, d);
}

extern "C" void* __real__Z8rtMemsetPvij(void* d, int c, size_t n);
extern "C" void* __wrap__Z8rtMemsetPvij(void* d, int c, size_t n) {
  if (!inUnit) return __real__Z8rtMemsetPvij(d, c, n);
  u64 t0 = readTsc();
  void* r = __real__Z8rtMemsetPvij(d, c, n);
  u64 spent = readTsc() - t0;
  cycles[kRowMemset] += spent;
  calls[kRowMemset]++;
  // By size, for finding which records cost the most to clear.
  u32 k = 0;
  while (k < kMemsetSizes - 1 && memsetSizes[k] && memsetSizes[k] != n) k++;
  memsetSizes[k] = (u32)n;
  memsetCycles[k] += spent;
  memsetCalls[k]++;
  unitStart += readTsc() - t0 - spent;  // the search by size is ours too
  return r;
}

// A unit starts at the run loop's hook and ends when its completion gives
// the translator state back (installed or not, after any retries).
extern "C" void __real__Z13translateUnitjj(u32 kind, u32 selector);
extern "C" void __wrap__Z13translateUnitjj(u32 kind, u32 selector) {
  unitStart = readTsc();
  if (!firstTsc) {
    firstNs = nowNs();
    firstTsc = readTsc();
  }
  inUnit = 1;
  __real__Z13translateUnitjj(kind, selector);
}

extern "C" void __real__Z28releaseTranslatorThreadStatev();
extern "C" void __wrap__Z28releaseTranslatorThreadStatev() {
  if (inUnit) {
    cycles[kRowUnit] += readTsc() - unitStart;
    calls[kRowUnit]++;
    guestInsns += currentTranslatorState()->guestInsnCount;
    inUnit = 0;
  }
  __real__Z28releaseTranslatorThreadStatev();
}

void reportAtGuestExit() {
  writeTranslationReport("velmora-passcost");
  u64 ns = nowNs() - firstNs, tsc = readTsc() - firstTsc;
  // Cycles per microsecond, from the run's own clock.
  u64 perUs = ns ? tsc * 1000 / ns : 1;
  u32 units = calls[kRowUnit] ? calls[kRowUnit] : 1;
  char text[256];
  u32 n = (u32)rtSnprintf(text, sizeof text, "pass cost: %u units, code digest %08x, layout %08x, %u cycles/us, %u.%02u us per unit\n",
                          calls[kRowUnit], unitDigest, layoutDigest, (u32)perUs, (u32)(cycles[kRowUnit] / units / perUs),
                          (u32)(cycles[kRowUnit] * 100 / units / perUs % 100));
  sysWrite(2, text, n);
  // The same time per guest instruction taken into the units.
  u64 insns = guestInsns ? guestInsns : 1;
  n = (u32)rtSnprintf(text, sizeof text, "guest instructions: %u in the units (%u.%u a unit), %u ns each\n", (u32)guestInsns,
                      (u32)(guestInsns / units), (u32)(guestInsns * 10 / units % 10),
                      (u32)(cycles[kRowUnit] * 1000 / insns / perUs));
  sysWrite(2, text, n);
  for (u32 r = 0; r < kRowCount; r++) {
    if (!calls[r]) continue;
    u64 share = cycles[kRowUnit] ? cycles[r] * 1000 / cycles[kRowUnit] : 0;
    n = (u32)rtSnprintf(text, sizeof text, "  %-38s %8u calls %9u cycles/unit %4u.%u%%\n", kRowNames[r], calls[r],
                        (u32)(cycles[r] / units), (u32)(share / 10), (u32)(share % 10));
    sysWrite(2, text, n);
  }
  for (u32 k = 0; k < kMemsetSizes; k++) {
    if (!memsetCalls[k] || memsetCycles[k] / units < 300) continue;
    n = (u32)rtSnprintf(text, sizeof text, "    rtMemset of %6u bytes %8u calls %9u cycles/unit\n", memsetSizes[k],
                        memsetCalls[k], (u32)(memsetCycles[k] / units));
    sysWrite(2, text, n);
  }
}
