#include "codecache/code_cache_services.h"

#include "interp/interp_profile.h"
#include "runtime/log.h"

// Weak stand-ins: with no translation in the cache nothing can be found or
// entered, and a translation request has nowhere to go.
#define WEAK __attribute__((weak))

WEAK u32 isModel5DProcessor = 0;

WEAK u32 mayHaveTranslation(u32) { return 0; }
WEAK BlockEntry* lookupBlockByPc(u32) { return nullptr; }
WEAK void enterTranslatedCode() { fatalInternalError(); }
WEAK void enterBlock(BlockEntry*) { fatalInternalError(); }
WEAK void addBlockAlias(u32, u32) {}
WEAK u32 startTranslationWorkers() { return 0; }
WEAK void resetCodeCache() { resetHotCounters(); }
WEAK void snapshotCodeCache() {}
