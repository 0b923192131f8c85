#include "codecache/module_registry.h"

void snapshotCodeCache() {}
void applyQueuedSnapshotPolicy(u32) {}

namespace {

u32 noDroppedModules() { return 0; }
u32 cacheableEverywhere(u32, u32* nextBoundary) {
  if (nextBoundary) *nextBoundary = 0;
  return 1;
}
void noModuleMark(u32) {}
void nothingToPurge() {}

}  // namespace

constexpr ModuleRegistryHooks kEmptyModuleRegistry = {
    noDroppedModules, cacheableEverywhere, noModuleMark, noModuleMark, nothingToPurge,
};
ModuleRegistryHooks moduleRegistry = kEmptyModuleRegistry;
