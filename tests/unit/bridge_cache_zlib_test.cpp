// The persistent cache's compression: zlib found through the platform's
// linker (and every way of not finding it), bodies of several sizes written
// and read back, damaged files refused by the digest before anything is
// decompressed, bodies that disagree with their header's size, refusals of
// the header check, and the writer's failures, none of which may leave the
// unfinished file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecache/cache_zlib.h"
#include "platform/platform.h"
#include "runtime/log.h"
#include "runtime/startup.h"
#include "test_support.h"

namespace {

// The device's libraries are under the test device root: the name the
// cache asks for is opened there, as the device's linker would find it.
u32 openDeviceLibrary(const char* name) {
  std::string path = std::string(VELMORA_TEST_DEVICE_ROOT) + "/system/lib/" + name;
  return platform.openLibrary(path.c_str());
}

bool fileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<u8> readFile(const std::string& path) {
  std::vector<u8> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  u8 buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(f);
  return bytes;
}

// Rewrites the file in place (mode and owner stay those the safe open wants).
void overwriteFile(const std::string& path, const std::vector<u8>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  close(fd);
}

// A body of the given size: runs of repeated bytes (which compress) mixed
// with a pseudo-random stretch (which does not), different for each seed.
std::vector<u8> patterned(u32 size, u32 seed) {
  std::vector<u8> body(size);
  u32 x = seed * 2654435761u + 1;
  for (u32 i = 0; i < size; i++) {
    x = x * 1103515245u + 12345u;
    body[i] = (i / 4096) % 3 == 0 ? (u8)(x >> 16) : (u8)(i / 64 + seed);
  }
  return body;
}

CacheHeader headerFor(u32 bodySize) {
  CacheHeader h = {};
  h.magic = kCacheHeaderMagic;
  h.areaStart = 0x18004000;
  h.bodySize = bodySize;
  h.apkSuffix = 1;
  h.apkMtimeSec = 1700000000;
  h.apkMtimeNsec = 123456789;
  h.fileMtime = 0xdeadbeef;  // replaced by the writer
  memcpy(h.buildTag, "0123456789abcdef0123456789abcdef", kCacheBuildTagSize);
  return h;
}

int logCalls;
int countLog(int, const char*, const char*, ...) {
  logCalls++;
  return 0;
}

// The header check a test hands to the read: records what it was given.
struct CheckRecord {
  u32 answer;
  u32 calls;
  CacheHeader seen;
  u32 seenMtime;
};
u32 recordingCheck(const CacheHeader* found, const X86Stat64* fileStat, void* context) {
  CheckRecord* r = (CheckRecord*)context;
  r->calls++;
  r->seen = *found;
  r->seenMtime = fileStat->st_mtimeSec;
  return r->answer;
}

// Stand-ins for single zlib functions that fail the way a full disk or a
// broken library would; the rest of the record stays the real one.
CacheZlib realZlib;
s32 shortWrite(CacheGzFile f, const void* b, u32 n) { return realZlib.gzwrite(f, b, n > 1 ? n - 1 : n); }
s32 failingWrite(CacheGzFile, const void*, u32) { return 0; }
s32 failingParams(CacheGzFile, s32, s32) { return -2; }
s32 failingClose(CacheGzFile f) {
  realZlib.gzclose(f);
  return -1;
}
CacheGzFile noReader(s32, const char*) { return nullptr; }

class CacheZlibTest : public ::testing::Test {
 public:
  void SetUp() override {
    cacheLibraryHooks.openLibrary = openDeviceLibrary;
    cacheLibraryHooks.findSymbol = platform.findSymbol;
    persistentCacheEnabled = 1;
    ASSERT_EQ(loadZlib(), 0) << "the device root's libz.so lacks the gzip functions";
    realZlib = cacheZlib;
    dir = testDataDir("com.velmora.cachezlib") + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    makeDirectories(dir);
    unfinished = dir + "/.vptc_cache_proc";
    committed = dir + "/.vptc_kache_proc";
    unlink(unfinished.c_str());
    unlink(committed.c_str());
  }
  void TearDown() override {
    cacheZlib = realZlib;
    persistentCacheEnabled = 1;
    runtimeLogFunction = nullptr;
    unlink(unfinished.c_str());
    unlink(committed.c_str());
  }

  u32 write(const std::vector<u8>& body, const CacheHeader& h) {
    return writeCacheFile(unfinished.c_str(), committed.c_str(), body.data(), (u32)body.size(), &h);
  }
  // Reads into scratch of the given capacity, prefilled with a marker.
  u32 read(std::vector<u8>* scratch, u32 capacity, CacheHeader* h, CheckRecord* check = nullptr) {
    scratch->assign(capacity + 1, 0xA5);
    return readCacheBody(committed.c_str(), scratch->data(), capacity, h, check ? recordingCheck : nullptr, check);
  }
  static bool untouched(const std::vector<u8>& scratch) {
    for (u8 b : scratch)
      if (b != 0xA5) return false;
    return true;
  }

  std::string dir, unfinished, committed;
};

TEST_F(CacheZlibTest, RoundTrip) {
  const u32 sizes[] = {0, 1, 60, 4099, 1u << 20, (5u << 20) + 17};
  u32 seed = 1;
  for (u32 size : sizes) {
    SCOPED_TRACE(size);
    std::vector<u8> body = patterned(size, seed++);
    CacheHeader h = headerFor(size);
    ASSERT_EQ(write(body, h), 0u);
    EXPECT_FALSE(fileExists(unfinished));
    struct stat st;
    ASSERT_EQ(stat(committed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A gzip stream marked as compressed for speed (level 1), the raw
    // header behind it and the trailer last.
    std::vector<u8> file = readFile(committed);
    ASSERT_GE(file.size(), 18u + kCacheHeaderSize + kCacheTrailerSize);
    EXPECT_EQ(file[0], 0x1f);
    EXPECT_EQ(file[1], 0x8b);
    EXPECT_EQ(file[8], 4) << "gzip extra flags: fastest compression";
    CacheHeader written;
    memcpy(&written, &file[file.size() - kCacheTrailerSize - kCacheHeaderSize], sizeof written);
    // The time is taken when the stream is closed; appending the header
    // and the trailer may move the file's own into the next second.
    EXPECT_LE((u32)st.st_mtime - written.fileMtime, (u32)kCacheMtimeWindow);
    h.fileMtime = written.fileMtime;
    EXPECT_EQ(memcmp(&written, &h, sizeof h), 0);

    std::vector<u8> scratch;
    CacheHeader loaded;
    CheckRecord check = {0, 0, {}, 0};
    ASSERT_EQ(read(&scratch, (6u << 20), &loaded, &check), 0u);
    EXPECT_EQ(check.calls, 1u);
    EXPECT_EQ(check.seenMtime, (u32)st.st_mtime);
    EXPECT_EQ(memcmp(&loaded, &h, sizeof h), 0);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), scratch.begin()));
    EXPECT_EQ(scratch[size], 0xA5) << "nothing written past the body";
    EXPECT_TRUE(fileExists(committed)) << "an accepted file stays";
  }
}

// The capacity is exactly the body: the read fills it and stops.
TEST_F(CacheZlibTest, BodyFillsScratchExactly) {
  std::vector<u8> body = patterned(70000, 9);
  ASSERT_EQ(write(body, headerFor(70000)), 0u);
  std::vector<u8> scratch;
  CacheHeader loaded;
  ASSERT_EQ(read(&scratch, 70000, &loaded), 0u);
  EXPECT_TRUE(std::equal(body.begin(), body.end(), scratch.begin()));
  EXPECT_EQ(scratch[70000], 0xA5);
}

TEST_F(CacheZlibTest, DamagedFileRefusedBeforeDecompression) {
  const u32 size = 300000;
  enum Edit { kFlip, kRemove, kInsert };
  const struct {
    const char* what;
    s64 offset;  // from the start, or from the end when negative
    Edit edit;   // flip a bit of that byte, or remove or insert 1000 bytes there
  } rows[] = {
      {"first byte of the gzip magic", 0, kFlip},
      {"inside the compressed body", 5000, kFlip},
      {"last byte of the body", -(s64)(kCacheHeaderSize + kCacheTrailerSize + 1), kFlip},
      {"header's area start", -(s64)(kCacheTrailerSize + kCacheHeaderSize - 4), kFlip},
      {"trailer's body length", -(s64)(kCacheTrailerSize - 4), kFlip},
      {"trailer's digest", -1, kFlip},
      {"bytes removed from the body", 4000, kRemove},
      {"bytes inserted into the body", 4000, kInsert},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(write(patterned(size, 3), headerFor(size)), 0u);
    std::vector<u8> file = readFile(committed);
    size_t at = r.offset >= 0 ? (size_t)r.offset : file.size() + r.offset;
    if (r.edit == kFlip)
      file[at] ^= 0x40;
    else if (r.edit == kRemove)
      file.erase(file.begin() + at, file.begin() + at + 1000);
    else
      file.insert(file.begin() + at, 1000, 0x33);
    overwriteFile(committed, file);
    std::vector<u8> scratch;
    CacheHeader loaded;
    EXPECT_EQ(read(&scratch, 1u << 20, &loaded), kCacheDigestMismatch);
    EXPECT_TRUE(untouched(scratch)) << "nothing decompressed";
    EXPECT_FALSE(fileExists(committed));
  }
}

// A file whose digest is right but whose header claims another size than
// its stream holds (a writer that mixed up two snapshots).
TEST_F(CacheZlibTest, BodySizeDisagreesWithHeader) {
  const struct {
    u32 bodySize;
    u32 claimed;
  } rows[] = {
      {1000, 999}, {1000, 1001}, {1000, 0}, {0, 1}, {(2u << 20) + 5, (2u << 20) + 4}, {(2u << 20) + 5, 3u << 20},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.bodySize) + " claimed as " + std::to_string(r.claimed));
    ASSERT_EQ(write(patterned(r.bodySize, 4), headerFor(r.claimed)), 0u);
    std::vector<u8> scratch;
    CacheHeader loaded;
    EXPECT_EQ(read(&scratch, 4u << 20, &loaded), kCacheBodyUnreadable);
    EXPECT_FALSE(fileExists(committed));
  }
}

TEST_F(CacheZlibTest, HeaderRefusals) {
  const struct {
    const char* what;
    u32 answer;    // the caller's header check
    u32 capacity;  // of the scratch memory
    u32 code;
  } rows[] = {
      {"check: stale", kCacheHeaderStale, 1u << 20, kCacheHeaderStale},
      {"check: wrong area", kCacheHeaderWrongArea, 1u << 20, kCacheHeaderWrongArea},
      {"body larger than the scratch", 0, 4095, kCacheHeaderWrongArea},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(write(patterned(4096, 5), headerFor(4096)), 0u);
    std::vector<u8> scratch;
    CacheHeader loaded;
    CheckRecord check = {r.answer, 0, {}, 0};
    EXPECT_EQ(read(&scratch, r.capacity, &loaded, &check), r.code);
    EXPECT_EQ(check.calls, 1u);
    EXPECT_EQ(check.seen.bodySize, 4096u);
    EXPECT_TRUE(untouched(scratch));
    EXPECT_FALSE(fileExists(committed));
  }
}

TEST_F(CacheZlibTest, ReadRefusalsOfTheFileItself) {
  std::vector<u8> scratch;
  CacheHeader loaded;
  // No file at all.
  EXPECT_EQ(read(&scratch, 4096, &loaded), kCacheOpenFailed);
  // A file shorter than header and trailer.
  ASSERT_EQ(write(patterned(10, 6), headerFor(10)), 0u);
  overwriteFile(committed, std::vector<u8>(kCacheHeaderSize, 0));
  EXPECT_EQ(read(&scratch, 4096, &loaded), kCacheSeekFailed);
  EXPECT_FALSE(fileExists(committed));
  // Readable by others: not a file of this process's.
  ASSERT_EQ(write(patterned(10, 6), headerFor(10)), 0u);
  chmod(committed.c_str(), 0644);
  EXPECT_EQ(read(&scratch, 4096, &loaded), kCacheFileUnsafe);
  EXPECT_FALSE(fileExists(committed));
  // The gzip reader cannot be opened.
  ASSERT_EQ(write(patterned(10, 6), headerFor(10)), 0u);
  cacheZlib.gzdopen = noReader;
  EXPECT_EQ(read(&scratch, 4096, &loaded), kCacheGzipOpenFailed);
  EXPECT_TRUE(untouched(scratch));
  EXPECT_FALSE(fileExists(committed));
}

TEST_F(CacheZlibTest, WriteFailuresLeaveNoUnfinishedFile) {
  const std::vector<u8> earlier = patterned(5000, 7);
  const struct {
    const char* what;
    void (*fault)(CacheZlib* z);
    u32 code;
  } rows[] = {
      {"short gzwrite", [](CacheZlib* z) { z->gzwrite = shortWrite; }, kCacheGzipWriteFailed},
      {"gzwrite writes nothing", [](CacheZlib* z) { z->gzwrite = failingWrite; }, kCacheGzipWriteFailed},
      {"gzsetparams refuses", [](CacheZlib* z) { z->gzsetparams = failingParams; }, kCacheGzipWriteFailed},
      {"closing flush fails", [](CacheZlib* z) { z->gzclose = failingClose; }, kCacheGzipWriteFailed},
      {"no gzip writer", [](CacheZlib* z) { z->gzdopen = noReader; }, kCacheCreateFailed},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    cacheZlib = realZlib;
    ASSERT_EQ(write(earlier, headerFor(5000)), 0u);
    r.fault(&cacheZlib);
    EXPECT_EQ(write(patterned(200000, 8), headerFor(200000)), r.code);
    EXPECT_FALSE(fileExists(unfinished));
    // The earlier snapshot is still whole and loads.
    cacheZlib = realZlib;
    std::vector<u8> scratch;
    CacheHeader loaded;
    ASSERT_EQ(read(&scratch, 1u << 20, &loaded), 0u);
    EXPECT_TRUE(std::equal(earlier.begin(), earlier.end(), scratch.begin()));
  }
}

TEST_F(CacheZlibTest, WriteFailuresOfThePaths) {
  std::vector<u8> body = patterned(1000, 10);
  // The directory does not exist: nothing can be created.
  std::string missing = dir + "/absent/.vptc_cache_proc";
  CacheHeader h = headerFor(1000);
  EXPECT_EQ(writeCacheFile(missing.c_str(), committed.c_str(), body.data(), 1000, &h), kCacheCreateFailed);
  EXPECT_FALSE(fileExists(committed));
  // The committed name is taken by a directory that is not empty: the
  // rename fails and the finished file goes.
  ASSERT_EQ(mkdir(committed.c_str(), 0700), 0);
  std::string inside = committed + "/keep";
  close(open(inside.c_str(), O_CREAT | O_WRONLY, 0600));
  EXPECT_EQ(write(body, headerFor(1000)), kCacheRenameFailed);
  EXPECT_FALSE(fileExists(unfinished));
  unlink(inside.c_str());
  rmdir(committed.c_str());
}

// loadZlib fails without a message and turns the cache off, whether the
// library or any one of its functions is missing; nothing half-resolved
// is left to call.
TEST_F(CacheZlibTest, ZlibMissing) {
  static const char* missingSymbol;
  const char* rows[] = {nullptr, "gzopen", "gzdopen", "gzclose", "gzread", "gzwrite", "gzflush", "gzsetparams"};
  for (const char* symbol : rows) {
    SCOPED_TRACE(symbol ? symbol : "no libz.so");
    missingSymbol = symbol;
    cacheLibraryHooks.openLibrary = symbol ? openDeviceLibrary : [](const char*) -> u32 { return 0; };
    cacheLibraryHooks.findSymbol = [](u32 handle, const char* name) -> u32 {
      return missingSymbol && strcmp(name, missingSymbol) == 0 ? 0 : platform.findSymbol(handle, name);
    };
    persistentCacheEnabled = 1;
    logCalls = 0;
    runtimeLogFunction = countLog;
    EXPECT_EQ(loadZlib(), -1);
    EXPECT_EQ(persistentCacheEnabled, 0u);
    EXPECT_EQ(logCalls, 0);
    CacheZlib zero = {};
    EXPECT_EQ(memcmp(&cacheZlib, &zero, sizeof zero), 0);
    // A write or a read attempted anyway refuses without reaching zlib.
    std::vector<u8> body = patterned(100, 11);
    EXPECT_EQ(write(body, headerFor(100)), kCacheCreateFailed);
    EXPECT_FALSE(fileExists(unfinished));
    EXPECT_FALSE(fileExists(committed));
  }
  // Before the library start-up fills the hooks, nothing is found either.
  CacheLibraryHooks unfilled = cacheLibraryHooks;
  cacheLibraryHooks = {[](const char*) -> u32 { return 0; }, [](u32, const char*) -> u32 { return 0; }};
  persistentCacheEnabled = 1;
  EXPECT_EQ(loadZlib(), -1);
  EXPECT_EQ(persistentCacheEnabled, 0u);
  cacheLibraryHooks = unfilled;
}

}  // namespace
