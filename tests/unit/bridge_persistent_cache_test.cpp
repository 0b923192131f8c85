// The persistent cache's snapshot policy (when a snapshot is due, which
// requests count as library code, on ordinary and on model 0x5D
// processors) and the writer's work on one snapshot mapping: the file it
// commits reads back as the same image, and a failed write logs its code;
// in both cases the mapping goes and no snapshot stays pending. The load
// and the snapshot itself run end to end in the stand-in runtime
// (tests/standin/persistent_cache.sh).
#include <gtest/gtest.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "codecache/cache_zlib.h"
#include "codecache/persistent_cache.h"
#include "platform/platform.h"
#include "runtime/bridge_hooks.h"
#include "runtime/host_features.h"
#include "runtime/log.h"
#include "runtime/signals.h"
#include "runtime/startup.h"
#include "tests/unit/test_support.h"

extern const char* unfinishedCachePath;

namespace {

std::string& logged = capturedLog;

struct PolicyCase {
  const char* what;
  u32 model5d;
  u32 threshold;
  SnapshotCounters before;
  u32 pc;
  SnapshotCounters after;
};

TEST(SnapshotPolicy, CountsAndTriggers) {
  testRuntimeInit();
  GuestLibraryRegion = {0x60000000, 0x14000000};
  persistentCacheEnabled = 1;
  const PolicyCase cases[] = {
      {"ordinary: counted, outside library code", 0, 4095, {10, 3}, 0x50000000, {11, 3}},
      {"ordinary: the library region counts", 0, 4095, {10, 3}, 0x60001000, {11, 4}},
      {"ordinary: its last byte", 0, 4095, {10, 3}, 0x73ffffff, {11, 4}},
      {"ordinary: just past it", 0, 4095, {10, 3}, 0x74000000, {11, 3}},
      {"ordinary: the program range counts", 0, 4095, {10, 3}, 0x400000, {11, 4}},
      {"ordinary: below it", 0, 4095, {10, 3}, 0x3fffff, {11, 3}},
      {"ordinary: its end is outside", 0, 4095, {10, 3}, 0x4000000, {11, 3}},
      {"ordinary: 4094 requests, not yet", 0, 4095, {4094, 0}, 0x50000000, {4095, 0}},
      {"ordinary: the 4096th request triggers and is not counted", 0, 4095, {4095, 0}, 0x60001000, {0, 0}},
      {"ordinary: library requests do not matter", 0, 1023, {4095, 4095}, 0x50000000, {0, 0}},
      {"model 0x5D: both counts reach their marks", 1, 1023, {1023, 511}, 0x50000000, {0, 0}},
      {"model 0x5D: too few library requests", 1, 1023, {1023, 510}, 0x50000000, {1024, 510}},
      {"model 0x5D: too few requests", 1, 1023, {1022, 900}, 0x60000000, {1023, 901}},
      {"model 0x5D: the larger threshold", 1, 2047, {2047, 1023}, 0x50000000, {0, 0}},
  };
  for (const PolicyCase& c : cases) {
    isModel5DProcessor = c.model5d;
    snapshotThreshold = c.threshold;
    SnapshotCounters counters = c.before;
    // The test's parent is no zygote: a due snapshot is only attempted.
    applySnapshotPolicy(&counters, c.pc);
    EXPECT_EQ(counters.requests, c.after.requests) << c.what;
    EXPECT_EQ(counters.libraryRequests, c.after.libraryRequests) << c.what;
  }
  persistentCacheEnabled = 0;
  SnapshotCounters counters = {4095, 0};
  applySnapshotPolicy(&counters, 0x60001000);
  EXPECT_EQ(counters.requests, 4095u) << "with the cache off nothing is counted";
  isModel5DProcessor = 0;
  snapshotThreshold = 4095;
}

class CacheWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testRuntimeInit();
    cacheLibraryHooks.openLibrary = [](const char* name) -> u32 {
      std::string path = std::string(VELMORA_TEST_DEVICE_ROOT) + "/system/lib/" + name;
      return platform.openLibrary(path.c_str());
    };
    cacheLibraryHooks.findSymbol = platform.findSymbol;
    ASSERT_EQ(loadZlib(), 0);
    dir = "/tmp/velmora_writer_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    unfinished = dir + "/.vptc_cache_app";
    committed = dir + "/.vptc_kache_app";
    unfinishedCachePath = unfinished.c_str();
    committedCachePath = committed.c_str();
    runtimeLogFunction = captureRuntimeLog;
    logged.clear();
  }
  void TearDown() override {
    runtimeLogFunction = nullptr;
    unlink(unfinished.c_str());
    unlink(committed.c_str());
    rmdir(dir.c_str());
    unfinishedCachePath = nullptr;
    committedCachePath = nullptr;
  }
  // A snapshot mapping as the snapshot makes it: the header, then the image.
  u32 snapshotOf(const std::vector<u8>& image) {
    void* m = mmap(nullptr, image.size() + kCacheHeaderSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    EXPECT_NE(m, MAP_FAILED);
    CacheHeader h = {};
    h.magic = kCacheHeaderMagic;
    h.areaStart = 0x18024000;
    h.bodySize = (u32)image.size();
    h.apkSuffix = 2;
    h.apkMtimeSec = 1700000000;
    memcpy(h.buildTag, kCacheBuildTag, kCacheBuildTagSize);
    memcpy(m, &h, sizeof h);
    memcpy((u8*)m + kCacheHeaderSize, image.data(), image.size());
    pendingSnapshot = (u32)(uptr)m;
    return (u32)(uptr)m;
  }
  static bool mapped(u32 address) {
    unsigned char v;
    return mincore((void*)(uptr)address, 4096, &v) == 0;
  }
  std::string dir, unfinished, committed;
};

TEST_F(CacheWriterTest, CommitsAFileThatReadsBackAsTheImage) {
  std::vector<u8> image(300000);
  for (size_t i = 0; i < image.size(); i++) image[i] = (u8)(i * 7 / 3);
  u32 snapshot = snapshotOf(image);
  writeSnapshot(snapshot);
  EXPECT_EQ(pendingSnapshot, 0u);
  EXPECT_FALSE(mapped(snapshot));
  EXPECT_EQ(access(unfinished.c_str(), F_OK), -1);
  EXPECT_EQ(logged, "");
  std::vector<u8> back(image.size());
  CacheHeader found;
  ASSERT_EQ(readCacheBody(committed.c_str(), back.data(), (u32)back.size(), &found, nullptr, nullptr), 0u);
  EXPECT_EQ(back, image);
  EXPECT_EQ(found.apkSuffix, 2u);
  EXPECT_EQ(memcmp(found.buildTag, kCacheBuildTag, kCacheBuildTagSize), 0);
  EXPECT_NE(found.fileMtime, 0u);
}

TEST_F(CacheWriterTest, AFailedWriteIsLoggedAndTheSnapshotDropped) {
  std::string missing = dir + "/gone/.vptc_cache_app";
  unfinishedCachePath = missing.c_str();
  u32 snapshot = snapshotOf(std::vector<u8>(5000, 1));
  writeSnapshot(snapshot);
  EXPECT_EQ(pendingSnapshot, 0u);
  EXPECT_FALSE(mapped(snapshot));
  EXPECT_NE(logged.find("Warning error (ID:0x01400418).\n"), std::string::npos) << logged;
  EXPECT_EQ(access(committed.c_str(), F_OK), -1);
}

}  // namespace
