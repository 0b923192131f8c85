// The persistent cache's file: the process name and the two paths, the
// header checks of a load (each refusal and its code, the file-time window
// on ordinary and model-0x5D processors), the opening that refuses links,
// foreign or shared files, wrong modes, directories and FIFOs, the creation
// of the unfinished file over whatever had its name, the header read, and
// the digest trailer (damaged, cut, grown and missing).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecache/cache_file.h"
#include "codecache/file_digest.h"

namespace {

// ---------------------------------------------------------------------------
// Process name and paths.

TEST(CacheFilePaths, ProcessNameFromComm) {
  const struct {
    const char* comm;  // null: /proc/self/comm could not be read
    u32 size;
    const char* name;
  } rows[] = {
      {"com.example.game\n", 64, "com.example.game"},
      {"game:remote\n", 64, "game:remote"},
      {"Az09_.:\n", 64, "Az09_.:"},
      {"no_newline", 64, "no_newline"},
      {"my-app\n", 64, ""},           // a hyphen
      {"two words\n", 64, ""},        // a space
      {"dir/name\n", 64, ""},         // a slash would leave the directory
      {"..\n", 64, ".."},             // dots are allowed, and the name stays a suffix
      {"tab\there\n", 64, ""},
      {"caf\xc3\xa9\n", 64, ""},      // not ASCII
      {"x\n\n", 64, ""},              // only the final newline goes
      {"\n", 64, ""},
      {"", 64, ""},
      {nullptr, 64, ""},
      {"abcdefg\n", 8, "abcdefg"},    // fits with its terminator
      {"abcdefgh\n", 8, ""},          // does not fit: empty, not cut
  };
  for (const auto& r : rows) {
    char out[64];
    memset(out, 'x', sizeof out);
    cacheProcessNameFrom(r.comm, out, r.size);
    EXPECT_STREQ(out, r.name) << (r.comm ? r.comm : "(unreadable)");
  }
}

TEST(CacheFilePaths, ProcessNameOfThisProcess) {
  char saved[17] = {};
  ASSERT_EQ(prctl(PR_GET_NAME, saved), 0);
  const struct {
    const char* comm;
    const char* name;
  } rows[] = {{"good.name_1", "good.name_1"}, {"bad-name", ""}, {"svc:worker", "svc:worker"}};
  for (const auto& r : rows) {
    ASSERT_EQ(prctl(PR_SET_NAME, r.comm), 0);
    char out[kCacheProcessNameSize];
    readCacheProcessName(out, sizeof out);
    EXPECT_STREQ(out, r.name) << r.comm;
  }
  prctl(PR_SET_NAME, saved);
}

TEST(CacheFilePaths, Formats) {
  // "/.vptc_cache_" is 13 characters: a directory of 242 with an empty
  // name makes 255, the most a 256-byte buffer holds.
  const std::string longest(242, 'd');
  const struct {
    std::string dir;
    const char* name;
    bool fits;
  } rows[] = {
      {"/data/user/0/com.example", "com.example", true},
      {"/data/user/10/com.example", "com.example:remote", true},
      {"/data/user/0/com.example", "", true},
      {longest, "", true},
      {longest, "a", false},
      {longest + "d", "", false},
      {std::string(300, 'd'), "p", false},
  };
  for (const auto& r : rows) {
    char unfinished[kCachePathSize], committed[kCachePathSize];
    memset(unfinished, 'x', sizeof unfinished);
    memset(committed, 'x', sizeof committed);
    s32 result = formatCachePaths(r.dir.c_str(), r.name, unfinished, committed);
    if (r.fits) {
      EXPECT_EQ(result, 0) << r.dir.size() << " " << r.name;
      EXPECT_EQ(std::string(unfinished), r.dir + "/.vptc_cache_" + r.name);
      EXPECT_EQ(std::string(committed), r.dir + "/.vptc_kache_" + r.name);
    } else {
      EXPECT_EQ(result, -1) << r.dir.size() << " " << r.name;
      EXPECT_STREQ(unfinished, "");
      EXPECT_STREQ(committed, "");
    }
  }
  char unfinished[kCachePathSize], committed[kCachePathSize];
  EXPECT_EQ(formatCachePaths(nullptr, "p", unfinished, committed), -1);
  EXPECT_STREQ(unfinished, "");
}

TEST(CacheFilePaths, ModelNumber) {
  const struct {
    u32 signature;
    u32 model;
  } rows[] = {
      {0x000506d3, 0x5d},  // extended model 5, model 13
      {0x000306a9, 0x3a},
      {0x00000f43, 0x04},
      {0x0ff5fed0, 0x5d},  // family, type and extended family do not count
      {0x000d0650, 0xd5},  // the nibbles are not swapped
  };
  for (const auto& r : rows) EXPECT_EQ(cpuModelNumber(r.signature), r.model) << std::hex << r.signature;
}

// ---------------------------------------------------------------------------
// Header checks.

const u32 kArea = 0x18004000;
const u32 kAreaSize = 0x1000000;
const u32 kFileTime = 1700000000;

CacheHeader runHeader() {
  CacheHeader h;
  h.magic = kCacheHeaderMagic;
  h.areaStart = kArea;
  h.bodySize = 220328;
  h.apkSuffix = 1;
  h.apkMtimeSec = 1600000000;
  h.apkMtimeNsec = 123456789;
  h.fileMtime = 0;
  memcpy(h.buildTag, "0123456789abcdef0123456789abcdef", kCacheBuildTagSize);
  return h;
}

struct HeaderCase {
  CacheHeader found, current;
  X86Stat64 st;
  bool haveStat;
  u32 areaSize;
  u32 model5d;
};

TEST(CacheFileHeader, Checks) {
  typedef void (*Change)(HeaderCase&);
  const struct {
    const char* what;
    Change change;
    u32 expected;
  } rows[] = {
      {"as written", [](HeaderCase&) {}, 0},
      {"model 0x5D, as written", [](HeaderCase& c) { c.model5d = 1; }, 0},
      {"magic", [](HeaderCase& c) { c.found.magic = 0xfeedface; }, kCacheHeaderWrongArea},
      {"area start", [](HeaderCase& c) { c.found.areaStart += 0x4000; }, kCacheHeaderWrongArea},
      {"body fills the area", [](HeaderCase& c) { c.found.bodySize = kAreaSize; }, 0},
      {"body above the area", [](HeaderCase& c) { c.found.bodySize = kAreaSize + 1; }, kCacheHeaderWrongArea},
      {"magic checked before the stat", [](HeaderCase& c) { c.found.magic = 0; c.haveStat = false; },
       kCacheHeaderWrongArea},
      {"build tag, first byte", [](HeaderCase& c) { c.found.buildTag[0] ^= 1; }, kCacheHeaderStale},
      {"build tag, last byte", [](HeaderCase& c) { c.found.buildTag[31] = 'F'; }, kCacheHeaderStale},
      {"package suffix", [](HeaderCase& c) { c.found.apkSuffix = 2; }, kCacheHeaderStale},
      {"package seconds", [](HeaderCase& c) { c.found.apkMtimeSec++; }, kCacheHeaderStale},
      {"package seconds 0 on both sides", [](HeaderCase& c) { c.found.apkMtimeSec = c.current.apkMtimeSec = 0; },
       kCacheHeaderStale},
      {"package nanoseconds", [](HeaderCase& c) { c.found.apkMtimeNsec--; }, kCacheHeaderStale},
      {"file time 0", [](HeaderCase& c) { c.found.fileMtime = 0; c.st.st_mtimeSec = 0; }, kCacheHeaderStale},
      {"stat failed", [](HeaderCase& c) { c.haveStat = false; }, kCacheHeaderStale},
      {"file 1 s later", [](HeaderCase& c) { c.st.st_mtimeSec += 1; }, 0},
      {"file 2 s later", [](HeaderCase& c) { c.st.st_mtimeSec += 2; }, kCacheHeaderStale},
      {"file 2 s later, model 0x5D", [](HeaderCase& c) { c.st.st_mtimeSec += 2; c.model5d = 1; }, 0},
      {"file 5 s later, model 0x5D", [](HeaderCase& c) { c.st.st_mtimeSec += 5; c.model5d = 1; }, 0},
      {"file 6 s later, model 0x5D", [](HeaderCase& c) { c.st.st_mtimeSec += 6; c.model5d = 1; },
       kCacheHeaderStale},
      {"file 1 s earlier", [](HeaderCase& c) { c.st.st_mtimeSec -= 1; }, kCacheHeaderStale},
      {"file 1 s earlier, model 0x5D", [](HeaderCase& c) { c.st.st_mtimeSec -= 1; c.model5d = 1; },
       kCacheHeaderStale},
      {"file nanoseconds do not count", [](HeaderCase& c) { c.st.st_mtimeNsec = 999999999; }, 0},
  };
  for (const auto& r : rows) {
    HeaderCase c;
    c.current = runHeader();
    c.found = c.current;
    c.found.fileMtime = kFileTime;
    memset(&c.st, 0, sizeof c.st);
    c.st.st_mtimeSec = kFileTime;
    c.haveStat = true;
    c.areaSize = kAreaSize;
    c.model5d = 0;
    r.change(c);
    EXPECT_EQ(checkCacheHeader(&c.found, &c.current, c.areaSize, c.haveStat ? &c.st : nullptr, c.model5d),
              r.expected)
        << r.what;
  }
}

// ---------------------------------------------------------------------------
// Files.

class CacheFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = "/tmp/velmora_cache_file_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
  }
  void TearDown() override {
    std::string command = "rm -rf " + dir;
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string path(const char* name) const { return dir + "/" + name; }

  static void writeFile(const std::string& p, const std::vector<u8>& bytes, mode_t mode = 0600) {
    unlink(p.c_str());
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    ASSERT_EQ(fchmod(fd, mode), 0);
    close(fd);
  }
  static std::vector<u8> readFile(const std::string& p) {
    std::vector<u8> bytes;
    int fd = open(p.c_str(), O_RDONLY);
    if (fd < 0) return bytes;
    u8 buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    close(fd);
    return bytes;
  }
  // The lowest free descriptor: a refusal that leaks one moves it.
  static int lowestFreeDescriptor() {
    int fd = dup(0);
    close(fd);
    return fd;
  }

  std::string dir;
};

TEST_F(CacheFileTest, SafeOpen) {
  const bool root = geteuid() == 0;
  typedef bool (*Setup)(const std::string& p, const std::string& good);
  const struct {
    const char* what;
    Setup setup;  // false: the case cannot be made here
    u32 access;
    u32 expected;
    bool needsRoot;  // chown to another user
  } rows[] = {
      {"good file", [](const std::string& p, const std::string& g) { return rename(g.c_str(), p.c_str()) == 0; },
       kCacheReadOnly, 0},
      {"good file, read-write", [](const std::string& p, const std::string& g) {
         return rename(g.c_str(), p.c_str()) == 0; }, kCacheReadWrite, 0},
      {"missing", [](const std::string&, const std::string&) { return true; }, kCacheReadOnly, kCacheOpenFailed},
      {"symbolic link to a good file",
       [](const std::string& p, const std::string& g) { return symlink(g.c_str(), p.c_str()) == 0; },
       kCacheReadOnly, kCacheFileUnsafe},
      {"dangling symbolic link",
       [](const std::string& p, const std::string& g) { return symlink((g + ".none").c_str(), p.c_str()) == 0; },
       kCacheReadOnly, kCacheFileUnsafe},
      {"mode 0644", [](const std::string& p, const std::string& g) { return rename(g.c_str(), p.c_str()) == 0 &&
                                                                          chmod(p.c_str(), 0644) == 0; },
       kCacheReadOnly, kCacheFileUnsafe},
      {"mode 0400", [](const std::string& p, const std::string& g) { return rename(g.c_str(), p.c_str()) == 0 &&
                                                                          chmod(p.c_str(), 0400) == 0; },
       kCacheReadOnly, kCacheFileUnsafe},
      {"mode 0600 with set-user-id",
       [](const std::string& p, const std::string& g) { return rename(g.c_str(), p.c_str()) == 0 &&
                                                                chmod(p.c_str(), 04600) == 0; },
       kCacheReadOnly, kCacheFileUnsafe},
      {"second hard link", [](const std::string& p, const std::string& g) { return link(g.c_str(), p.c_str()) == 0; },
       kCacheReadOnly, kCacheFileUnsafe},
      {"directory", [](const std::string& p, const std::string&) { return mkdir(p.c_str(), 0600) == 0; },
       kCacheReadOnly, kCacheFileUnsafe},
      {"FIFO", [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0600) == 0; },
       kCacheReadOnly, kCacheFileUnsafe},
      {"another owner",
       [](const std::string& p, const std::string& g) { return rename(g.c_str(), p.c_str()) == 0 &&
                                                                chown(p.c_str(), 12345, 12345) == 0; },
       kCacheReadOnly, kCacheFileUnsafe, true},
  };
  for (const auto& r : rows) {
    const std::string good = path("good"), p = path("cache");
    writeFile(good, std::vector<u8>(100, 7));
    if (r.needsRoot && !root) {
      printf("skipped (not root): %s\n", r.what);
    } else {
      ASSERT_TRUE(r.setup(p, good)) << "could not make: " << r.what;
      int before = lowestFreeDescriptor();
      s32 fd = 12345;
      X86Stat64 st;
      memset(&st, 0xff, sizeof st);
      EXPECT_EQ(openCacheFile(p.c_str(), r.access, kCacheOpenFailed, &fd, &st), r.expected) << r.what;
      if (r.expected == 0) {
        ASSERT_GE(fd, 0) << r.what;
        EXPECT_EQ(st.st_size, 100) << r.what;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << r.what;
        u8 byte = 0;
        EXPECT_EQ(read(fd, &byte, 1), 1) << r.what;
        EXPECT_EQ(byte, 7) << r.what;
        EXPECT_EQ(write(fd, &byte, 1) == 1, r.access == kCacheReadWrite) << r.what;
        close(fd);
      } else {
        EXPECT_EQ(fd, -1) << r.what;
        EXPECT_EQ(lowestFreeDescriptor(), before) << "descriptor kept: " << r.what;
      }
    }
    std::string command = "rm -rf " + good + " " + p;
    ASSERT_EQ(system(command.c_str()), 0);
  }
  // The code for a file that cannot be opened is the caller's.
  s32 fd;
  EXPECT_EQ(openCacheFile(path("none").c_str(), kCacheReadWrite, 1077, &fd, nullptr), 1077u);
}

TEST_F(CacheFileTest, CreateUnfinished) {
  typedef void (*Setup)(const std::string& p, const std::string& victim);
  const struct {
    const char* what;
    Setup setup;
    mode_t umaskValue;
  } rows[] = {
      {"nothing there", [](const std::string&, const std::string&) {}, 022},
      {"stale file", [](const std::string& p, const std::string&) { writeFile(p, std::vector<u8>(50, 1), 0644); },
       022},
      {"link planted there",
       [](const std::string& p, const std::string& v) { ASSERT_EQ(symlink(v.c_str(), p.c_str()), 0); }, 022},
      {"umask without owner write", [](const std::string&, const std::string&) {}, 0277},
  };
  for (const auto& r : rows) {
    const std::string p = path("unfinished"), victim = path("victim");
    writeFile(victim, std::vector<u8>(10, 9), 0600);
    r.setup(p, victim);
    mode_t old = umask(r.umaskValue);
    s32 fd = -1;
    u32 result = createUnfinishedCacheFile(p.c_str(), &fd);
    umask(old);
    ASSERT_EQ(result, 0u) << r.what;
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "body", 4), 4);
    close(fd);
    struct stat st;
    ASSERT_EQ(lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << r.what;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << r.what;
    EXPECT_EQ(readFile(p), std::vector<u8>({'b', 'o', 'd', 'y'})) << r.what;
    EXPECT_EQ(readFile(victim), std::vector<u8>(10, 9)) << r.what;
    // What was created is what a load opens.
    s32 again;
    EXPECT_EQ(openCacheFile(p.c_str(), kCacheReadOnly, kCacheOpenFailed, &again, nullptr), 0u) << r.what;
    close(again);
    unlink(p.c_str());
    unlink(victim.c_str());
  }
  s32 fd = 0;
  EXPECT_EQ(createUnfinishedCacheFile(path("missing/unfinished").c_str(), &fd), kCacheCreateFailed);
  EXPECT_EQ(fd, -1);
}

// ---------------------------------------------------------------------------
// Header read and digest trailer.

// Byte i of a body is 7i + 3 (mod 256).
std::vector<u8> body(u32 n) {
  std::vector<u8> b(n);
  for (u32 i = 0; i < n; i++) b[i] = (u8)(i * 7 + 3);
  return b;
}

std::vector<u8> withHeader(std::vector<u8> b) {
  CacheHeader h = runHeader();
  h.fileMtime = kFileTime;
  const u8* p = (const u8*)&h;
  b.insert(b.end(), p, p + sizeof h);
  return b;
}

TEST_F(CacheFileTest, TrailerRecordsBodyAndHeader) {
  const u32 bodyLengths[] = {0, 1, 4096 - kCacheHeaderSize, 4096 - kCacheHeaderSize + 1, 9000};
  for (u32 n : bodyLengths) {
    const std::string p = path("cache");
    std::vector<u8> written = withHeader(body(n));
    writeFile(p, written);
    s32 fd;
    ASSERT_EQ(openCacheFile(p.c_str(), kCacheReadWrite, kCacheOpenFailed, &fd, nullptr), 0u);
    EXPECT_EQ(appendCacheTrailer(fd), 0u) << n;
    CacheHeader h;
    EXPECT_EQ(readCacheHeader(fd, &h), 0u) << n;
    CacheHeader expected = runHeader();
    expected.fileMtime = kFileTime;
    EXPECT_EQ(memcmp(&h, &expected, sizeof h), 0) << n;
    EXPECT_EQ(checkCacheFileDigest(fd), 0u) << n;
    close(fd);

    std::vector<u8> file = readFile(p);
    ASSERT_EQ(file.size(), written.size() + kCacheTrailerSize) << n;
    EXPECT_TRUE(std::equal(written.begin(), written.end(), file.begin())) << "body and header kept: " << n;
    CacheTrailer t;
    memcpy(&t, file.data() + written.size(), sizeof t);
    EXPECT_EQ(t.magic, kCacheTrailerMagic);
    EXPECT_EQ(t.bodyLength, n);
    u8 digest[kMd5DigestSize];
    ASSERT_EQ(md5Digest(written.data(), (s32)written.size(), digest), 0);
    EXPECT_EQ(memcmp(t.digest, digest, sizeof digest), 0) << n;
  }
}

TEST_F(CacheFileTest, DigestRefusesDamagedFiles) {
  const u32 n = 9000;
  const std::string p = path("cache");
  writeFile(p, withHeader(body(n)));
  {
    s32 fd;
    ASSERT_EQ(openCacheFile(p.c_str(), kCacheReadWrite, kCacheOpenFailed, &fd, nullptr), 0u);
    ASSERT_EQ(appendCacheTrailer(fd), 0u);
    close(fd);
  }
  const std::vector<u8> good = readFile(p);
  typedef void (*Damage)(std::vector<u8>& f);
  const struct {
    const char* what;
    Damage damage;
    u32 expected;
  } rows[] = {
      {"as written", [](std::vector<u8>&) {}, 0},
      {"flipped byte at the body's start", [](std::vector<u8>& f) { f[0] ^= 0x01; }, kCacheDigestMismatch},
      {"flipped byte in the body's second chunk", [](std::vector<u8>& f) { f[4500] ^= 0x80; },
       kCacheDigestMismatch},
      {"flipped byte in the header", [](std::vector<u8>& f) { f[n + 8] ^= 0x10; }, kCacheDigestMismatch},
      {"flipped byte in the recorded digest", [](std::vector<u8>& f) { f[f.size() - 1] ^= 0x04; },
       kCacheDigestMismatch},
      {"body one byte short", [](std::vector<u8>& f) { f.erase(f.begin() + 100); }, kCacheDigestMismatch},
      {"body cut in half", [](std::vector<u8>& f) { f.erase(f.begin(), f.begin() + n / 2); },
       kCacheDigestMismatch},
      {"file cut at its end", [](std::vector<u8>& f) { f.pop_back(); }, kCacheDigestMismatch},
      {"no trailer", [](std::vector<u8>& f) { f.resize(f.size() - kCacheTrailerSize); }, kCacheDigestMismatch},
      {"a byte after the trailer", [](std::vector<u8>& f) { f.push_back(0); }, kCacheDigestMismatch},
      {"trailer magic", [](std::vector<u8>& f) { f[f.size() - kCacheTrailerSize] ^= 1; }, kCacheDigestMismatch},
      {"shorter than header and trailer", [](std::vector<u8>& f) { f.resize(kCacheTrailerSize); },
       kCacheDigestMismatch},
      {"empty", [](std::vector<u8>& f) { f.clear(); }, kCacheDigestMismatch},
  };
  for (const auto& r : rows) {
    std::vector<u8> f = good;
    r.damage(f);
    writeFile(p, f);
    s32 fd;
    ASSERT_EQ(openCacheFile(p.c_str(), kCacheReadOnly, kCacheOpenFailed, &fd, nullptr), 0u) << r.what;
    EXPECT_EQ(checkCacheFileDigest(fd), r.expected) << r.what;
    close(fd);
  }
}

TEST_F(CacheFileTest, HeaderRead) {
  const std::string p = path("cache");
  // Too short to hold header and trailer: the seek in front of them fails.
  writeFile(p, std::vector<u8>(kCacheHeaderSize + kCacheTrailerSize - 1, 0));
  int fd = open(p.c_str(), O_RDONLY);
  CacheHeader h;
  EXPECT_EQ(readCacheHeader(fd, &h), kCacheSeekFailed);
  close(fd);
  // Exactly header and trailer: read from the start.
  std::vector<u8> f = withHeader({});
  f.resize(f.size() + kCacheTrailerSize, 0xee);
  writeFile(p, f);
  fd = open(p.c_str(), O_RDONLY);
  EXPECT_EQ(readCacheHeader(fd, &h), 0u);
  EXPECT_EQ(h.magic, kCacheHeaderMagic);
  EXPECT_EQ(h.fileMtime, kFileTime);
  close(fd);
  // A descriptor that cannot be read.
  fd = open(p.c_str(), O_WRONLY);
  EXPECT_EQ(readCacheHeader(fd, &h), kCacheHeaderUnreadable);
  close(fd);
}

TEST_F(CacheFileTest, TrailerNeedsAReadableFileWithAHeader) {
  const std::string p = path("cache");
  writeFile(p, withHeader(body(100)));
  int fd = open(p.c_str(), O_WRONLY);
  EXPECT_EQ(appendCacheTrailer(fd), kCacheTrailerWriteFailed);
  close(fd);
  EXPECT_EQ(readFile(p).size(), 100 + kCacheHeaderSize) << "nothing appended";
  writeFile(p, std::vector<u8>(kCacheHeaderSize - 1, 0));
  fd = open(p.c_str(), O_RDWR);
  EXPECT_EQ(appendCacheTrailer(fd), kCacheTrailerWriteFailed);
  close(fd);
}

}  // namespace
