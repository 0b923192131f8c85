// What the code cache still takes from subsystems that are not in this
// tree: the guest-module registry, the persistent translation cache and the
// native library bridge (libvelmora only). Until they exist these are weak stand-ins: no module
// is registered (every address is cacheable, nothing was dropped) and no
// snapshot is ever taken.
#pragma once

#include "runtime/types.h"

// The persistent translation cache switch (0 in velmora).
extern u32 persistentCacheEnabled;
// Set at start-up on processors of family 6, model 0x5D.
extern u32 isModel5DProcessor;

// Starts a persistent-cache snapshot when one is possible.
void snapshotCodeCache();
// The snapshot policy for a request queued for a worker.
void applyQueuedSnapshotPolicy(u32 pc);

// The native library bridge: whether a host library other than libc.so and
// libz.so has been bound for ARM code (blocks then get a spare entry for an
// alias).
u32 hostLibrariesBound();

// The module registry: the number of modules made non-cacheable; whether
// the module of an address is cacheable (an address outside every module
// is), with the next module boundary above it (0 when none); the marks of
// a module for which translations were made or invalidated.
u32 droppedModuleCount();
u32 moduleCacheableAt(u32 address, u32* nextBoundary);
void markModuleWritten(u32 address);
void markModuleInvalidated(u32 address);
