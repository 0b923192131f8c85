// The guest-module registry: the path classes, registration in start order,
// re-registration of the same image (also after a drop), libraries from
// other paths that need a digest, the conflicts that switch the persistent
// cache off and delete its files (a changed digest among them), a full
// registry, the queries, the purge of dropped modules that were written, and
// a damaged registry (as a restored snapshot might hold) that is neither
// followed out of its records nor round a cycle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <unistd.h>

#include <string>

#include "codecache/cache_records.h"
#include "codecache/module_registry.h"
#include "runtime/device_paths.h"
#include "runtime/log.h"
#include "runtime/signals.h"
#include "runtime/startup.h"
#include "tests/unit/test_support.h"

namespace {

std::string& logged = capturedLog;

const u8 kDigestA[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const u8 kDigestB[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17};

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
void touch(const std::string& path) { close(open(path.c_str(), O_CREAT | O_WRONLY, 0600)); }

class ModuleRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testRuntimeInit();
    testAttachThread();
    memset(&runtimeState()->modules, 0, sizeof(ModuleRegistry));
    persistentCacheEnabled = 1;
    initModuleRegistry();
    std::string base = "/tmp/velmora_registry_" + std::to_string(getpid());
    unfinished = base + "_unfinished";
    committed = base + "_committed";
    unfinishedCachePath = unfinished.c_str();
    committedCachePath = committed.c_str();
    runtimeLogFunction = captureRuntimeLog;
    logged.clear();
  }
  void TearDown() override {
    runtimeLogFunction = nullptr;
    unlink(unfinished.c_str());
    unlink(committed.c_str());
    unfinishedCachePath = nullptr;
    committedCachePath = nullptr;
    persistentCacheEnabled = 0;
    moduleRegistry = kEmptyModuleRegistry;
    memset(&runtimeState()->modules, 0, sizeof(ModuleRegistry));
  }

  static ModuleRegistry& registry() { return runtimeState()->modules; }

  // The list as "start+size type/kind flags name" entries in list order.
  static std::string listing() {
    std::string s;
    u32 steps = 0;
    for (u32 a = registry().head; a && steps < kModuleRecords + 1; steps++) {
      const ModuleRecord* r = (const ModuleRecord*)(uptr)a;
      char line[200];
      snprintf(line, sizeof line, "%s%x+%x %u/%u %u %.128s", s.empty() ? "" : "; ", r->start, r->size, r->type,
               r->kind, r->flags, r->name);
      s += line;
      a = r->next;
    }
    return s;
  }
  static u32 freeRecords() {
    u32 n = 0;
    for (u32 a = registry().freeHead; a && n <= kModuleRecords; n++) a = ((const ModuleRecord*)(uptr)a)->next;
    return n;
  }
  static void library(u32 start, u32 size, const char* name, u32 type = 1, const u8* digest = kDigestA) {
    registerModule(type, kModuleKindLibrary, start, 2 * size, size, name, digest);
  }

  std::string unfinished, committed;
};

TEST_F(ModuleRegistryTest, PathClasses) {
  const struct {
    const char* path;  // under the device root; null for no path
    u32 pathClass;
  } rows[] = {
      {"/system/lib/arm/libc.so", 1},
      {"/system/lib/armv7/libc.so", 3},  // the prefix includes its final slash
      {"/system/lib/arm", 3},
      {"/system/lib/libc.so", 3},
      {"/data/system/arm_emul/lib/libx.so", 1},
      {"/data/app-lib/com.example-1/libgame.so", 2},
      {"/mnt/asec/com.example-1/lib/libgame.so", 2},
      {"/mnt/asec", 3},
      {"/sdcard/libgame.so", 3},
      {nullptr, 0},
  };
  for (const auto& r : rows) {
    char path[256];
    EXPECT_EQ(classifyLibraryPath(r.path ? devicePath(r.path, path, sizeof path) : nullptr), r.pathClass)
        << (r.path ? r.path : "(null)");
  }
  EXPECT_EQ(classifyLibraryPath("libgame.so"), 3u);
}

TEST_F(ModuleRegistryTest, FreshRegistryHasEveryRecordFree) {
  EXPECT_EQ(registry().initialised, 1u);
  EXPECT_EQ(registry().head, 0u);
  EXPECT_EQ(registry().freeHead, (u32)(uptr)&registry().records[0]);
  EXPECT_EQ(freeRecords(), kModuleRecords);
  EXPECT_EQ(droppedModules, 0u);
  EXPECT_EQ(checkModuleRegistry(), 1u);
  // The live registry answers the code cache's lookups now.
  EXPECT_EQ(moduleRegistry.moduleCacheableAt, registryModuleCacheableAt);
}

TEST_F(ModuleRegistryTest, RegistrationsAreKeptInStartOrder) {
  library(0x50000000, 0x3000, "libb.so");
  library(0x40000000, 0x1000, "liba.so");
  library(0x60000000, 0x2000, "libc.so", 2);
  registerModule(0, kModuleKindImage, 0x18000000, 0, 0x8000, "velmora", nullptr);
  EXPECT_EQ(listing(),
            "18000000+8000 0/2 1 velmora; 40000000+1000 1/1 9 liba.so; 50000000+3000 1/1 9 libb.so; "
            "60000000+2000 2/1 9 libc.so");
  EXPECT_EQ(freeRecords(), kModuleRecords - 4);
  EXPECT_EQ(memcmp(registry().records[0].digest, kDigestA, 16), 0);
  EXPECT_EQ(registry().records[0].imageSize, 0x6000u);
  // Neighbours that touch are not an overlap.
  library(0x40001000, 0x1000, "libnext.so");
  EXPECT_EQ(persistentCacheEnabled, 1u);
  // Registrations no registrant makes are not entered: an empty or wrapping
  // range, a library of type 0, an image of type 1.
  library(0x70000000, 0, "libempty.so");
  library(0xFFFFF000, 0x2000, "libwrap.so");
  registerModule(0, kModuleKindLibrary, 0x71000000, 0x1000, 0x1000, "libzero.so", kDigestA);
  registerModule(1, kModuleKindImage, 0x72000000, 0, 0x1000, "image", nullptr);
  EXPECT_EQ(freeRecords(), kModuleRecords - 5);
  // Nothing is registered while the cache is off.
  persistentCacheEnabled = 0;
  library(0x73000000, 0x1000, "liboff.so");
  EXPECT_EQ(freeRecords(), kModuleRecords - 5);
}

TEST_F(ModuleRegistryTest, ReRegistrationEntersNoRecordAndRestoresCacheability) {
  library(0x40000000, 0x4000, "libgame.so", 3, kDigestA);
  const std::string once = listing();
  library(0x40000000, 0x4000, "libgame.so", 3, kDigestA);
  EXPECT_EQ(listing(), once);
  EXPECT_EQ(freeRecords(), kModuleRecords - 1);

  // Two drops raise the count by two; one matching registration lowers it
  // by one and makes the module cacheable again.
  EXPECT_EQ(dropModuleCacheability(0x40003FFF), 1u);
  EXPECT_EQ(dropModuleCacheability(0x40000000), 1u);
  EXPECT_EQ(dropModuleCacheability(0x40004000), 0u) << "past the range";
  EXPECT_EQ(droppedModules, 2u);
  EXPECT_EQ(registryModuleCacheableAt(0x40001000, nullptr), 0u);
  library(0x40000000, 0x4000, "libgame.so", 3, kDigestA);
  EXPECT_EQ(droppedModules, 1u);
  EXPECT_EQ(registryModuleCacheableAt(0x40001000, nullptr), 1u);
  library(0x40000000, 0x4000, "libgame.so", 3, kDigestA);
  EXPECT_EQ(droppedModules, 1u) << "already cacheable";

  // A name that is a prefix of the stored one still matches.
  dropModuleCacheability(0x40000000);
  library(0x40000000, 0x4000, "libgame", 3, kDigestA);
  EXPECT_EQ(listing(), once);
  EXPECT_EQ(persistentCacheEnabled, 1u);
}

TEST_F(ModuleRegistryTest, OtherPathNeedsADigest) {
  library(0x40000000, 0x4000, "libother.so", 3, nullptr);
  EXPECT_EQ(listing(), "");
  u32 limit = 1;
  EXPECT_EQ(registryModuleCacheableAt(0x40001000, &limit), 1u);
  EXPECT_EQ(limit, 0u);
  EXPECT_EQ(findModuleByKindAndName(kModuleKindLibrary, "libother.so", nullptr, nullptr), 0u);
  // Libraries from the known directories need none.
  library(0x50000000, 0x4000, "libsys.so", 1, nullptr);
  library(0x60000000, 0x4000, "libapp.so", 2, nullptr);
  EXPECT_EQ(listing(), "50000000+4000 1/1 1 libsys.so; 60000000+4000 2/1 1 libapp.so");
  // Without a digest on record, re-registration goes by identity alone.
  dropModuleCacheability(0x50000000);
  library(0x50000000, 0x4000, "libsys.so", 1, kDigestB);
  EXPECT_EQ(registryModuleCacheableAt(0x50000000, nullptr), 1u);
  EXPECT_EQ(persistentCacheEnabled, 1u);
}

TEST_F(ModuleRegistryTest, ConflictsTurnTheCacheOffAndDeleteItsFiles) {
  const struct {
    const char* what;
    u32 type, start, size;
    const char* name;
    const u8* digest;
  } rows[] = {
      {"overlap from below", 1, 0x40FFF000, 0x2000, "libnew.so", kDigestA},
      {"overlap from above", 1, 0x41003000, 0x2000, "libnew.so", kDigestA},
      {"inside", 2, 0x41001000, 0x1000, "libnew.so", kDigestA},
      {"covering", 1, 0x40000000, 0x8000000, "libnew.so", kDigestA},
      {"same name and size elsewhere", 1, 0x52000000, 0x4000, "libsys.so", kDigestA},
      {"same place, type 3, other digest", 3, 0x44000000, 0x4000, "libother.so", kDigestB},
      {"same place, type 3, digest failed", 3, 0x44000000, 0x4000, "libother.so", nullptr},
      // A system library replaced by one of the same size: its digest
      // tells them apart.
      {"same place, type 1, other digest", 1, 0x41000000, 0x4000, "libsys.so", kDigestB},
      {"same place, type 1, digest failed", 1, 0x41000000, 0x4000, "libsys.so", nullptr},
  };
  for (const auto& r : rows) {
    memset(&registry(), 0, sizeof(ModuleRegistry));
    persistentCacheEnabled = 1;
    initModuleRegistry();
    library(0x41000000, 0x4000, "libsys.so", 1, kDigestA);
    library(0x44000000, 0x4000, "libother.so", 3, kDigestA);
    registerModule(0, kModuleKindImage, 0x18000000, 0, 0x8000, "velmora", nullptr);
    touch(unfinished);
    touch(committed);

    library(r.start, r.size, r.name, r.type, r.digest);
    EXPECT_EQ(persistentCacheEnabled, 0u) << r.what;
    EXPECT_EQ(listing(),
              "18000000+8000 0/2 0 velmora; 41000000+4000 1/1 8 libsys.so; 44000000+4000 3/1 8 libother.so")
        << r.what << ": every record dropped, the new one not entered";
    EXPECT_EQ(droppedModules, 3u) << r.what;
    EXPECT_EQ(freeRecords(), kModuleRecords - 3) << r.what;
    EXPECT_FALSE(exists(unfinished)) << r.what;
    EXPECT_FALSE(exists(committed)) << r.what;
  }
  // Off for good: registrations and drops do nothing, queries still answer.
  library(0x41000000, 0x4000, "libsys.so", 1, kDigestA);
  EXPECT_EQ(registryModuleCacheableAt(0x41000000, nullptr), 0u);
  EXPECT_EQ(dropModuleCacheability(0x41000000), 0u);
  EXPECT_EQ(droppedModules, 3u);
  u32 start = 0, imageSize = 0;
  EXPECT_EQ(findModuleByKindAndName(kModuleKindLibrary, "libsys.so", &start, &imageSize), 1u);
  EXPECT_EQ(start, 0x41000000u);
}

TEST_F(ModuleRegistryTest, ConflictWithoutFilesOrPathsIsHarmless) {
  library(0x41000000, 0x4000, "libsys.so");
  unfinishedCachePath = nullptr;
  committedCachePath = "";
  library(0x41002000, 0x4000, "libnew.so");
  EXPECT_EQ(persistentCacheEnabled, 0u);
}

TEST_F(ModuleRegistryTest, FullRegistryTurnsTheCacheOff) {
  for (u32 i = 0; i < kModuleRecords; i++) {
    std::string name = "lib" + std::to_string(i) + ".so";
    library(0x40000000 + i * 0x10000, 0x4000, name.c_str());
  }
  EXPECT_EQ(freeRecords(), 0u);
  EXPECT_EQ(persistentCacheEnabled, 1u);
  touch(committed);
  library(0x60000000, 0x4000, "libonetoomany.so");
  EXPECT_EQ(persistentCacheEnabled, 0u);
  EXPECT_EQ(findModuleByKindAndName(kModuleKindLibrary, "libonetoomany.so", nullptr, nullptr), 0u);
  EXPECT_EQ(checkModuleRegistry(), 1u) << "the 128 records are intact";
  EXPECT_EQ(droppedModules, 0u) << "the registered modules stay as they were";
  EXPECT_TRUE(exists(committed)) << "the saved cache describes its own run and stays";
}

TEST_F(ModuleRegistryTest, LongNamesAreCutWithAWarning) {
  std::string longName(130, 'x');
  library(0x40000000, 0x4000, longName.c_str());
  EXPECT_NE(logged.find("Warning error (ID:0x0140010d).\n"), std::string::npos) << logged;
  const ModuleRecord& r = registry().records[0];
  EXPECT_EQ(std::string(r.name, kModuleNameSize), std::string(128, 'x')) << "no terminator";
  // The whole-name lookup compares the name cut to the field.
  EXPECT_EQ(findModuleByKindAndName(kModuleKindLibrary, longName.c_str(), nullptr, nullptr), 1u);
  EXPECT_EQ(findModuleByKindAndName(kModuleKindLibrary, std::string(127, 'x').c_str(), nullptr, nullptr), 0u);
  logged.clear();
  library(0x40000000, 0x4000, std::string(128, 'x').c_str());
  EXPECT_EQ(logged.find("Warning"), std::string::npos) << "exactly 128 characters: no warning, same image";
  EXPECT_EQ(freeRecords(), kModuleRecords - 1);
}

TEST_F(ModuleRegistryTest, Queries) {
  library(0x40000000, 0x4000, "liba.so");
  registerModule(0, kModuleKindImage, 0x48000000, 0, 0x2000, "selfmapped", nullptr);
  library(0x50000000, 0x4000, "libb.so");
  dropModuleCacheability(0x50000000);
  const struct {
    u32 address, cacheable, limit;
  } rows[] = {
      {0x00001000, 1, 0x40000000},  // below every record: the first start
      {0x40000000, 1, 0x40004000},
      {0x40004000, 1, 0x48000000},  // in a gap: the next start
      {0x48001FFF, 1, 0x48002000},
      {0x50002000, 0, 0x50004000},  // dropped
      {0x60000000, 1, 0},           // above every record
  };
  for (const auto& r : rows) {
    u32 limit = 0xDEAD;
    EXPECT_EQ(registryModuleCacheableAt(r.address, &limit), r.cacheable) << std::hex << r.address;
    EXPECT_EQ(limit, r.limit) << std::hex << r.address;
  }

  u32 start = 0, imageSize = 0;
  EXPECT_EQ(findModuleByKindAndName(kModuleKindLibrary, "libb.so", &start, &imageSize), 1u);
  EXPECT_EQ(start, 0x50000000u);
  EXPECT_EQ(imageSize, 0x8000u);
  EXPECT_EQ(findModuleByKindAndName(kModuleKindLibrary, "libb", nullptr, nullptr), 0u) << "whole names only";
  EXPECT_EQ(findModuleByKindAndName(kModuleKindLibrary, "selfmapped", nullptr, nullptr), 0u) << "other kind";
  EXPECT_EQ(findModuleByKindAndName(kModuleKindImage, "selfmapped", nullptr, nullptr), 1u);

  // The library walk: the first record, then the next, stepping over the
  // self-mapped image.
  u32 first = nextLibraryModule(0);
  u32 second = nextLibraryModule(first);
  EXPECT_EQ(nextLibraryModule(second), 0u);
  ASSERT_EQ(moduleRange(first, &start, &imageSize), 1u);
  EXPECT_EQ(start, 0x40000000u);
  ASSERT_EQ(moduleRange(second, &start, &imageSize), 1u);
  EXPECT_EQ(start, 0x50000000u);
  // Addresses that are not records.
  EXPECT_EQ(moduleRange(0, &start, &imageSize), 0u);
  EXPECT_EQ(moduleRange(first + 4, &start, &imageSize), 0u);
  EXPECT_EQ(nextLibraryModule(0x1000), 0u);

  registryMarkModuleInvalidated(0x40002000);
  registryMarkModuleInvalidated(0x44000000);  // in no record
  EXPECT_EQ(registry().records[0].flags, kModuleCacheable | kModuleDigested | kModuleInvalidated);
}

TEST_F(ModuleRegistryTest, PurgeFreesDroppedModulesThatWereWritten) {
  library(0x40000000, 0x4000, "liba.so");
  library(0x50000000, 0x4000, "libb.so");
  library(0x60000000, 0x4000, "libc.so");
  dropModuleCacheability(0x40000000);
  dropModuleCacheability(0x50000000);
  ThreadRecord* thread = currentThreadRecord();
  thread->modulePurgePending = 0;
  // Written while dropped: marked, and the thread owes a purge.
  registryMarkModuleWritten(0x40001000);
  EXPECT_EQ(thread->modulePurgePending, 1u);
  registryMarkModuleWritten(0x60001000);  // cacheable: marked, never purged

  // Nothing happens on a thread that owes no purge.
  thread->modulePurgePending = 0;
  registryPurgeDroppedModules();
  EXPECT_EQ(freeRecords(), kModuleRecords - 3);

  thread->modulePurgePending = 1;
  registryPurgeDroppedModules();
  EXPECT_EQ(thread->modulePurgePending, 0u);
  EXPECT_EQ(listing(), "50000000+4000 1/1 8 libb.so; 60000000+4000 1/1 11 libc.so");
  EXPECT_EQ(freeRecords(), kModuleRecords - 2);
  EXPECT_EQ(checkModuleRegistry(), 1u);
  // The freed record is taken again, with its old digest overwritten.
  library(0x40000000, 0x4000, "libnew.so", 3, kDigestB);
  EXPECT_EQ(registry().freeHead, (u32)(uptr)&registry().records[3]);
  EXPECT_EQ(memcmp(registry().records[0].digest, kDigestB, 16), 0);
  // Invalidation of a module's range, and of an address outside every one.
  invalidateModuleAt(0x50000000);
  invalidateModuleAt(0x70000000);
}

TEST_F(ModuleRegistryTest, DamagedRegistryIsRebuiltAndNeverFollowedAstray) {
  library(0x40000000, 0x4000, "liba.so");
  library(0x50000000, 0x4000, "libb.so");
  ModuleRecord* a = &registry().records[0];
  ModuleRecord* b = &registry().records[1];
  const struct {
    const char* what;
    void (*damage)(ModuleRecord* a, ModuleRecord* b);
  } rows[] = {
      {"link outside the records", [](ModuleRecord* a, ModuleRecord*) { a->next = 0x1000; }},
      {"link into a record's middle", [](ModuleRecord* a, ModuleRecord* b) { a->next = (u32)(uptr)b + 8; }},
      {"cycle", [](ModuleRecord* a, ModuleRecord* b) { b->next = (u32)(uptr)a; }},
      {"out of order", [](ModuleRecord* a, ModuleRecord*) { a->start = 0x60000000; }},
      {"overlapping", [](ModuleRecord* a, ModuleRecord*) { a->size = 0x10000001; }},
      {"on both lists", [](ModuleRecord*, ModuleRecord* b) { registry().freeHead = (u32)(uptr)b; }},
  };
  for (const auto& r : rows) {
    memset(&registry(), 0, sizeof(ModuleRegistry));
    initModuleRegistry();
    library(0x40000000, 0x4000, "liba.so");
    library(0x50000000, 0x4000, "libb.so");
    r.damage(a, b);
    EXPECT_EQ(checkModuleRegistry(), 0u) << r.what;
    // The queries end on a damaged list.
    registryModuleCacheableAt(0x70000000, nullptr);
    findModuleByKindAndName(kModuleKindLibrary, "none", nullptr, nullptr);
    initModuleRegistry();
    EXPECT_EQ(listing(), "") << r.what << ": rebuilt empty";
    EXPECT_EQ(freeRecords(), kModuleRecords) << r.what;
  }
  // A sound restored registry keeps its records.
  memset(&registry(), 0, sizeof(ModuleRegistry));
  initModuleRegistry();
  library(0x40000000, 0x4000, "liba.so");
  dropModuleCacheability(0x40000000);
  initModuleRegistry();
  EXPECT_EQ(listing(), "40000000+4000 1/1 8 liba.so");
  EXPECT_EQ(droppedModules, 0u);
  // An uninitialised registry registers and finds nothing.
  memset(&registry(), 0, sizeof(ModuleRegistry));
  library(0x40000000, 0x4000, "liba.so");
  EXPECT_EQ(registry().head, 0u);
  EXPECT_EQ(registryModuleCacheableAt(0x40000000, nullptr), 1u);
  EXPECT_EQ(nextLibraryModule(0), 0u);
}

TEST_F(ModuleRegistryTest, HelperSegmentCopyIsRegisteredAsVelmora) {
  u32 savedBase = helperCopyBase, savedSize = helperCopySize;
  helperCopyBase = 0x18000000;
  helperCopySize = 0x5123;
  registerHelperSegmentModule();
  EXPECT_EQ(listing(), "18000000+8000 0/2 1 velmora");
  helperCopyBase = savedBase;
  helperCopySize = savedSize;
}

}  // namespace
