#include "codecache/module_registry.h"

#include "runtime/device_paths.h"
#include "runtime/rtlibc.h"

#if !VELMORA_STANDALONE
#include "codecache/cache_file.h"
#include "codecache/cache_records.h"
#include "codecache/invalidation.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/signals.h"
#include "runtime/startup.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"
#endif

namespace {

u32 noDroppedModules() { return 0; }
u32 cacheableEverywhere(u32, u32* nextBoundary) {
  if (nextBoundary) *nextBoundary = 0;
  return 1;
}
void noModuleMark(u32) {}
void nothingToPurge() {}

// The path classes, tested in this order on the whole prefix.
struct PathClassRow {
  const char* prefix;
  u32 pathClass;
};
const PathClassRow kPathClasses[] = {
    {"/system/lib/arm/", 1},
    {"/data/system/arm_emul/lib/", 1},
    {"/data/app-lib/", 2},
    {"/mnt/asec/", 2},
};

}  // namespace

constexpr ModuleRegistryHooks kEmptyModuleRegistry = {
    noDroppedModules, cacheableEverywhere, noModuleMark, noModuleMark, nothingToPurge,
};
ModuleRegistryHooks moduleRegistry = kEmptyModuleRegistry;

u32 classifyLibraryPath(const char* path) {
  if (!path) return 0;
  char prefix[128];
  for (const PathClassRow& row : kPathClasses) {
    devicePath(row.prefix, prefix, sizeof prefix);
    if (rtStrncmp(path, prefix, rtStrlen(prefix)) == 0) return row.pathClass;
  }
  return 3;
}

#if !VELMORA_STANDALONE

u32 droppedModules;
const char* unfinishedCachePath;

namespace {

enum : u32 {
  kMessageLongModuleName = 269,
  kHelperModuleGranule = 0x4000,
};

VM_INLINE ModuleRegistry* registry() { return &runtimeState()->modules; }
VM_INLINE LockWord* registryLock() { return translatorLock(kLockModuleRegistry); }
VM_INLINE u32 addressOf(const ModuleRecord* r) { return (u32)(uptr)r; }

// The record at a link, or null for 0 and for anything that is not the
// start of one of the 128 records (a link restored from a damaged file).
ModuleRecord* recordAt(u32 address) {
  u32 first = addressOf(&registry()->records[0]);
  u32 offset = address - first;
  if (address == 0 || offset >= kModuleRecords * sizeof(ModuleRecord) || offset % sizeof(ModuleRecord) != 0)
    return nullptr;
  return (ModuleRecord*)(uptr)address;
}

VM_INLINE bool holds(const ModuleRecord* r, u32 address) { return address - r->start < r->size; }
VM_INLINE bool active() { return registry()->initialised == 1; }

// A walk of the list: the first record, then each next one. A walk ends
// after 128 records, so that a cycle in a damaged list cannot hold it.
ModuleRecord* firstModule() { return active() ? recordAt(registry()->head) : nullptr; }
ModuleRecord* nextModule(const ModuleRecord* r, u32* steps) {
  return ++*steps < kModuleRecords ? recordAt(r->next) : nullptr;
}

// The record whose range holds the address: the list is sorted by start, so
// the walk ends at the first record that begins above it.
ModuleRecord* moduleHolding(u32 address) {
  u32 steps = 0;
  for (ModuleRecord* r = firstModule(); r; r = nextModule(r, &steps)) {
    if (r->start > address) break;
    if (holds(r, address)) return r;
  }
  return nullptr;
}

// The given name's length cut to the field.
u32 cutNameLength(const char* name) {
  u32 n = (u32)rtStrlen(name);
  return n < kModuleNameSize ? n : kModuleNameSize;
}

// The stored name equals the given one cut to the field.
bool sameWholeName(const ModuleRecord* r, const char* name, u32 n) {
  return rtMemcmp(r->name, name, n) == 0 && (n == kModuleNameSize || r->name[n] == 0);
}

bool sameImage(const ModuleRecord* r, u32 type, u32 kind, u32 start, u32 size, const char* name, u32 n,
               const u8* digest) {
  // A record that carries its file's digest stays the same image only with
  // the same digest: a library that a system update replaced by one of the
  // same size at the same place is not taken for the old one.
  if (r->type == kModuleTypeOtherPath || (r->flags & kModuleDigested)) {
    if (!digest || rtMemcmp(r->digest, digest, sizeof r->digest) != 0) return false;
  }
  return r->start == start && r->size == size && r->type == type && r->kind == kind &&
         rtMemcmp(r->name, name, n) == 0;
}

void clearCacheable(ModuleRecord* r) {
  r->flags &= ~kModuleCacheable;
  droppedModules++;
}

// A registration that contradicts the registry: the saved translations can
// no longer be trusted, so the cache is off for the rest of the process and
// its files go; the records stay and keep being consulted.
void registryConflict() {
  persistentCacheEnabled = 0;
  dropAllModules();
  deleteCacheFile(unfinishedCachePath);
  deleteCacheFile(committedCachePath);
}

}  // namespace

bool validRegistration(u32 type, u32 kind, u32 start, u32 size) {
  bool known = (kind == kModuleKindLibrary && type >= kModuleTypeSystem && type <= kModuleTypeOtherPath) ||
               (kind == kModuleKindImage && type == kModuleTypeRuntime);
  return known && size != 0 && start + size > start;
}

void dropAllModules() {
  u32 steps = 0;
  for (ModuleRecord* r = firstModule(); r; r = nextModule(r, &steps)) clearCacheable(r);
}

void deleteTranslationsOutsideModules() {
  u32 runningEnd = 0;
  u32 steps = 0;
  for (ModuleRecord* r = firstModule(); r; r = nextModule(r, &steps)) {
    invalidateCodeRangeLocal(runningEnd, r->start);
    if (r->flags & kModuleInvalidated) invalidateCodeRangeLocal(r->start, r->start + r->size);
    runningEnd = r->start + r->size;
  }
  invalidateCodeRangeLocal(runningEnd, 0xffffffffu);
}

namespace {

void registerLocked(u32 type, u32 kind, u32 start, u32 imageSize, u32 size, const char* name, const u8* digest) {
  ModuleRegistry* m = registry();
  u32 n = cutNameLength(name);
  ModuleRecord* found = moduleHolding(start);
  if (found && sameImage(found, type, kind, start, size, name, n, digest)) {
    if (!(found->flags & kModuleCacheable)) {
      found->flags |= kModuleCacheable;
      if (droppedModules) droppedModules--;
    }
    return;
  }
  u32 steps = 0;
  for (ModuleRecord* r = firstModule(); r; r = nextModule(r, &steps)) {
    if (r->size == size && sameWholeName(r, name, n)) {
      registryConflict();
      return;
    }
  }
  if (type == kModuleTypeOtherPath && !digest) return;
  if (rtStrlen(name) > kModuleNameSize) logPrintf(kWarning014, kMessageLongModuleName);
  // The place in start order; an overlap is a conflict.
  u32* link = &m->head;
  steps = 0;
  for (ModuleRecord* cur = recordAt(*link); cur && steps < kModuleRecords; cur = recordAt(*link), steps++) {
    if (start + size <= cur->start) break;
    if (cur->start + cur->size > start) {
      registryConflict();
      return;
    }
    link = &cur->next;
  }
  ModuleRecord* fresh = recordAt(m->freeHead);
  if (!fresh) {
    // All 128 records are in use: the module cannot be entered, and a
    // snapshot without it would not describe the area; the cache goes off.
    persistentCacheEnabled = 0;
    return;
  }
  m->freeHead = fresh->next;
  fresh->type = type;
  fresh->kind = kind;
  fresh->start = start;
  fresh->imageSize = imageSize;
  fresh->size = size;
  fresh->flags = kModuleCacheable;
  rtMemset(fresh->name, 0, sizeof fresh->name);
  rtMemcpy(fresh->name, name, n);
  if (digest) {
    rtMemcpy(fresh->digest, digest, sizeof fresh->digest);
    fresh->flags |= kModuleDigested;
  }
  fresh->next = *link;
  *link = addressOf(fresh);
}

}  // namespace

void resetModuleRegistry() {
  ModuleRegistry* m = registry();
  m->head = 0;
  for (u32 i = 0; i < kModuleRecords; i++)
    m->records[i].next = i + 1 < kModuleRecords ? addressOf(&m->records[i + 1]) : 0;
  m->freeHead = addressOf(&m->records[0]);
  m->initialised = 1;
}

u32 checkModuleRegistryImage(const ModuleRegistry* m, u32 registryAddress) {
  if (m->initialised != 1) return 0;
  // The links are the addresses the records have at registryAddress.
  const u32 first = registryAddress + (u32)offsetof(ModuleRegistry, records);
  bool seen[kModuleRecords] = {};
  u32 lists[2] = {m->head, m->freeHead};
  for (u32 list = 0; list < 2; list++) {
    u32 previousEnd = 0;
    for (u32 link = lists[list]; link != 0;) {
      u32 offset = link - first;
      if (offset >= kModuleRecords * sizeof(ModuleRecord) || offset % sizeof(ModuleRecord) != 0) return 0;
      u32 index = offset / (u32)sizeof(ModuleRecord);
      const ModuleRecord* r = &m->records[index];
      if (seen[index]) return 0;
      seen[index] = true;
      if (list == 0) {
        if (r->size == 0 || r->start + r->size < r->start || r->start < previousEnd) return 0;
        previousEnd = r->start + r->size;
      }
      link = r->next;
    }
  }
  return 1;
}

u32 checkModuleRegistry() { return checkModuleRegistryImage(registry(), (u32)(uptr)registry()); }

void initModuleRegistry() {
  rtLockInit(registryLock());
  if (!checkModuleRegistry()) resetModuleRegistry();
  droppedModules = 0;
  moduleRegistry = {registryDroppedModuleCount, registryModuleCacheableAt, registryMarkModuleWritten,
                    registryMarkModuleInvalidated, registryPurgeDroppedModules};
}

void registerModule(u32 type, u32 kind, u32 start, u32 imageSize, u32 size, const char* name, const u8* digest) {
  if (!persistentCacheEnabled) return;
  if (!name) name = "";
  if (!validRegistration(type, kind, start, size)) return;
  rtLock(registryLock());
  if (active()) registerLocked(type, kind, start, imageSize, size, name, digest);
  rtUnlock(registryLock());
}

void registerHelperSegmentModule() {
  if (!helperCopyBase) return;
  u32 size = (helperCopySize + kHelperModuleGranule - 1) & ~(kHelperModuleGranule - 1);
  registerModule(kModuleTypeRuntime, kModuleKindImage, helperCopyBase, 0, size, "velmora", nullptr);
}

u32 dropModuleCacheability(u32 address) {
  if (!persistentCacheEnabled) return 0;
  rtLock(registryLock());
  ModuleRecord* r = moduleHolding(address);
  if (r) clearCacheable(r);
  rtUnlock(registryLock());
  return r ? 1 : 0;
}

void invalidateModuleAt(u32 address) {
  rtLock(registryLock());
  ModuleRecord* r = moduleHolding(address);
  u32 start = r ? r->start : 0, size = r ? r->size : 0;
  rtUnlock(registryLock());
  if (r) invalidateCodeRange(start, start + size);
}

u32 registryDroppedModuleCount() { return droppedModules; }

u32 registryModuleCacheableAt(u32 address, u32* nextBoundary) {
  u32 cacheable = 1, limit = 0;
  u32 steps = 0;
  rtLock(registryLock());
  for (ModuleRecord* r = firstModule(); r; r = nextModule(r, &steps)) {
    if (r->start > address) {
      limit = r->start;
      break;
    }
    if (holds(r, address)) {
      cacheable = r->flags & kModuleCacheable;
      limit = r->start + r->size;
      break;
    }
  }
  rtUnlock(registryLock());
  if (nextBoundary) *nextBoundary = limit;
  return cacheable;
}

void registryMarkModuleWritten(u32 address) {
  rtLock(registryLock());
  ModuleRecord* r = moduleHolding(address);
  if (r) {
    r->flags |= kModuleWritten;
    currentThreadRecord()->modulePurgePending = 1;
  }
  rtUnlock(registryLock());
}

void registryMarkModuleInvalidated(u32 address) {
  rtLock(registryLock());
  ModuleRecord* r = moduleHolding(address);
  if (r) r->flags |= kModuleInvalidated;
  rtUnlock(registryLock());
}

void registryPurgeDroppedModules() {
  ThreadRecord* thread = currentThreadRecord();
  if (!thread->modulePurgePending) return;
  struct Range {
    u32 start, size;
  } noted[kModuleRecords];
  u32 count = 0;
  ModuleRegistry* m = registry();
  rtLock(registryLock());
  if (active()) {
    u32* link = &m->head;
    for (ModuleRecord* r = recordAt(*link); r && count < kModuleRecords; r = recordAt(*link)) {
      if ((r->flags & (kModuleCacheable | kModuleWritten)) != kModuleWritten) {
        link = &r->next;
        continue;
      }
      noted[count++] = {r->start, r->size};
      *link = r->next;
      r->next = m->freeHead;
      m->freeHead = addressOf(r);
    }
  }
  rtUnlock(registryLock());
  for (u32 i = 0; i < count; i++) invalidateCodeRange(noted[i].start, noted[i].start + noted[i].size);
  thread->modulePurgePending = 0;
}

u32 findModuleByKindAndName(u32 kind, const char* name, u32* start, u32* imageSize) {
  if (!name) return 0;
  u32 n = cutNameLength(name);
  u32 found = 0;
  u32 steps = 0;
  rtLock(registryLock());
  for (ModuleRecord* r = firstModule(); r; r = nextModule(r, &steps)) {
    if (r->kind == kind && sameWholeName(r, name, n)) {
      if (start) *start = r->start;
      if (imageSize) *imageSize = r->imageSize;
      found = 1;
      break;
    }
  }
  rtUnlock(registryLock());
  return found;
}

u32 nextLibraryModule(u32 record) {
  if (record == 0) return active() && recordAt(registry()->head) ? registry()->head : 0;
  ModuleRecord* r = recordAt(record);
  if (!r) return 0;
  rtLock(registryLock());
  ModuleRecord* next = recordAt(r->next);
  if (next && next->kind != kModuleKindLibrary) next = recordAt(next->next);
  rtUnlock(registryLock());
  return next ? addressOf(next) : 0;
}

u32 moduleRange(u32 record, u32* start, u32* imageSize) {
  ModuleRecord* r = recordAt(record);
  if (!r) return 0;
  if (start) *start = r->start;
  if (imageSize) *imageSize = r->imageSize;
  return 1;
}

#endif
