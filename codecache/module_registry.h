// The guest-module registry of the code cache, and the snapshot points of
// the persistent translation cache. The registry answers through a record
// of functions that starts with those of an empty registry (every address
// is cacheable, nothing was dropped): velmora keeps no registry, and no
// snapshot is ever taken, so translations are not kept across runs.
#pragma once

#include "runtime/types.h"

// Starts a persistent-cache snapshot when one is possible.
void snapshotCodeCache();
// The snapshot policy for a request queued for a worker.
void applyQueuedSnapshotPolicy(u32 pc);

struct ModuleRegistryHooks {
  // The number of modules made non-cacheable.
  u32 (*droppedModuleCount)();
  // Whether the module of an address is cacheable (an address outside every
  // module is), with the next module boundary above it (0 when none).
  u32 (*moduleCacheableAt)(u32 address, u32* nextBoundary);
  // The marks of a module for which translations were made or invalidated.
  void (*markModuleWritten)(u32 address);
  void (*markModuleInvalidated)(u32 address);
  // Unlinks the modules of a pending purge of the calling thread.
  void (*purgeDroppedModules)();
};
extern ModuleRegistryHooks moduleRegistry;
// The answers of the empty registry, which moduleRegistry starts with.
extern const ModuleRegistryHooks kEmptyModuleRegistry;

VM_INLINE u32 droppedModuleCount() { return moduleRegistry.droppedModuleCount(); }
VM_INLINE u32 moduleCacheableAt(u32 address, u32* nextBoundary) {
  return moduleRegistry.moduleCacheableAt(address, nextBoundary);
}
VM_INLINE void markModuleWritten(u32 address) { moduleRegistry.markModuleWritten(address); }
VM_INLINE void markModuleInvalidated(u32 address) { moduleRegistry.markModuleInvalidated(address); }
VM_INLINE void purgeDroppedModules() { moduleRegistry.purgeDroppedModules(); }
