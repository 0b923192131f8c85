// The guest-module registry of the code cache, and the snapshot points of
// the persistent translation cache. The code cache asks the registry
// through a record of functions that starts with those of an empty registry
// (every address is cacheable, nothing was dropped): velmora keeps no
// registry, and no snapshot is ever taken, so translations are not kept
// across runs. In libvelmora initModuleRegistry puts the live registry in
// its place.
//
// The registry itself (libvelmora only) lies in the RuntimeStateRecord
// (ModuleRegistry, codecache/cache_records.h), so that a snapshot of the
// translation area saves it with the translations. Every ARM library the
// loader maps, every ARM shared-object image guest code maps itself and the
// runtime's copy of the helper segment is entered there while the
// persistent cache is on; a later run makes a saved module cacheable again
// only when the same image is registered at the same place.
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

// The class of a library's path: 0 for a null path; 1 under
// "/system/lib/arm/" or "/data/system/arm_emul/lib/"; 2 under
// "/data/app-lib/" or "/mnt/asec/"; 3 for any other path. The prefixes
// include their final slash and are looked up under the device root.
u32 classifyLibraryPath(const char* path);

#if !VELMORA_STANDALONE

enum : u32 {
  kModuleTypeRuntime = 0,   // the helper-segment copy or a self-mapped image
  kModuleTypeSystem = 1,
  kModuleTypeApplication = 2,
  kModuleTypeOtherPath = 3,
  kModuleKindLibrary = 1,   // mapped by the ARM loader
  kModuleKindImage = 2,     // the runtime's copy or a self-mapped image
};

// Raised each time a record's cacheable bit is cleared, lowered when a
// registration makes a record cacheable again; while it is not 0 the
// lookups ask the registry. Not saved.
extern u32 droppedModules;
// The persistent cache's file while it is written, null or empty until the
// persistent cache's start-up formats it; a conflict in the registry
// deletes it and the committed file (committedCachePath, runtime/signals.h).
extern const char* unfinishedCachePath;

// Makes the registry lock free, builds the free list unless the registry
// already holds a consistent one (a restored snapshot keeps its records),
// sets the dropped count to 0 and installs the live registry in
// moduleRegistry.
void initModuleRegistry();
// 1 when the registry's list and free list are sound: links to records of
// the array only, each record on at most one of them, the list sorted by
// start with ranges that neither overlap nor wrap. A restored registry that
// fails it is rebuilt empty with resetModuleRegistry.
u32 checkModuleRegistry();
struct ModuleRegistry;
// The same check of a registry held anywhere in memory (a saved image in
// scratch memory) whose links are those of the address registryAddress it
// will have.
u32 checkModuleRegistryImage(const ModuleRegistry* m, u32 registryAddress);
void resetModuleRegistry();

// Enters a module, or makes its record cacheable again when the same image
// (type, kind, start, size, name, and the digest for a record that has
// one) is registered at the same place. A library of type 3 is entered only
// with a digest. A registration that contradicts the registry (overlap, or
// the same name and size elsewhere) turns the persistent cache off, drops
// every record and deletes the cache files; so does a digest that differs
// from the record's. A registry with no free record turns the cache off.
// Nothing happens while the cache is off.
void registerModule(u32 type, u32 kind, u32 start, u32 imageSize, u32 size, const char* name, const u8* digest);
// The combinations the registrants pass: the loader's libraries (kind 1,
// types 1 to 3) and the runtime's own or self-mapped images (kind 2, type
// 0), over a range that is not empty and does not wrap.
bool validRegistration(u32 type, u32 kind, u32 start, u32 size);
// Clears every record's cacheable bit.
void dropAllModules();
// After a load: deletes the restored translations that must not run, those
// outside every saved module and those inside a module whose code was
// invalidated in the run that saved them. No other thread runs translated
// code yet, so the invalidation is the local one.
void deleteTranslationsOutsideModules();
// Registers the runtime's helper-segment copy ("velmora", type 0, kind 2).
void registerHelperSegmentModule();

// Clears the cacheable bit of the module holding address: 1 when one does;
// 0 at once while the persistent cache is off.
u32 dropModuleCacheability(u32 address);
// Deletes the translations of the whole module holding address.
void invalidateModuleAt(u32 address);
// The start and image size of the module of that kind and (whole) name: 1,
// or 0 when there is none.
u32 findModuleByKindAndName(u32 kind, const char* name, u32* start, u32* imageSize);
// The first record of the list for 0; otherwise the record after the given
// one, stepping once over a record that is not a library. 0 at the end or
// for an address that is not a record.
u32 nextLibraryModule(u32 record);
// A record's start and image size: 1, or 0 for 0 or a non-record.
u32 moduleRange(u32 record, u32* start, u32* imageSize);

// The live registry's answers (also reached through moduleRegistry).
u32 registryDroppedModuleCount();
u32 registryModuleCacheableAt(u32 address, u32* nextBoundary);
void registryMarkModuleWritten(u32 address);
void registryMarkModuleInvalidated(u32 address);
void registryPurgeDroppedModules();

#endif
