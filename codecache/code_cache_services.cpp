/*
 * Weak defaults that a strong definition overrides at link time; moduleCacheableAt reports
 * boundary 0, so no module end limits the caller.
 */
#include "codecache/code_cache_services.h"

#define WEAK __attribute__((weak))

WEAK u32 isModel5DProcessor = 0;

WEAK void snapshotCodeCache() {}
WEAK void applyQueuedSnapshotPolicy(u32) {}

WEAK u32 hostLibrariesBound() { return 0; }

WEAK u32 droppedModuleCount() { return 0; }
WEAK u32 moduleCacheableAt(u32, u32* nextBoundary) {
  if (nextBoundary) *nextBoundary = 0;
  return 1;
}
WEAK void markModuleWritten(u32) {}
WEAK void markModuleInvalidated(u32) {}
