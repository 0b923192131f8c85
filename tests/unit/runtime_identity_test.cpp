// The application's identity from /proc and its directories under the test
// device root: the package name from the command line, the data directory
// of the user, the zygote parent, the installed package file, the library
// mappings of a process and the auxiliary-vector copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/app_identity.h"
#include "runtime/cpu_features.h"
#include "runtime/file_syscalls.h"
#include "runtime/heap.h"
#include "tests/unit/test_support.h"

namespace {

// Prefix that stands in for the device's file-system root: a device path such as "/data/app" in a
// test becomes root() + "/data/app".
std::string root() { return VELMORA_TEST_DEVICE_ROOT; }

// The path goes through the shell in single quotes, so it must not contain a quote itself. With -f
// a path that does not exist is no error.
void removeTree(const std::string& path) { system(("rm -rf '" + path + "'").c_str()); }

struct PackageCase {
  const char* commandLine;
  const char* package;
};
const PackageCase kPackageCases[] = {
    {"com.example.app:remote", "com.example.app"},
    {"com.example.app", "com.example.app"},
    {"com.example.app:a:b", "com.example.app"},
    {":service", ""},
};
// runInChild takes a function without arguments, so the case reaches packageNameOfCommandLine
// through this global, which has to be set before the call.
const PackageCase* currentPackageCase;

// Runs in a child because it replaces the command line of its own process. The result tells the
// failing step: 1 the renaming, 2 the reading, 3 a wrong name.
int packageNameOfCommandLine() {
  if (!setCommandLine(currentPackageCase->commandLine)) return 1;
  char name[256];
  if (readPackageName(name, sizeof name) != 0) return 2;
  return std::string(name) == currentPackageCase->package ? 0 : 3;
}

TEST(AppIdentity, PackageNameIsTheCommandLineUpToTheFirstColon) {
  for (const PackageCase& c : kPackageCases) {
    currentPackageCase = &c;
    EXPECT_EQ(runInChild(packageNameOfCommandLine), 0) << c.commandLine;
  }
}

TEST(AppIdentity, DataDirectoryOfTheAndroidUser) {
  struct {
    u32 uid;
    const char* path;
  } cases[] = {
      {1010123, "/data/user/10/com.example.app"},
      {10123, "/data/user/0/com.example.app"},
      {99999, "/data/user/0/com.example.app"},
      {100000, "/data/user/1/com.example.app"},
      {0xFFFFFFFFu, "/data/user/42949/com.example.app"},  // the 32-bit user id, unsigned
  };
  // The user is the uid divided by 100000: 1010123 gives 10, 99999 still gives 0 and 100000 gives
  // 1. The largest uid, 4294967295, gives 42949; taken as signed it would be -1 and end up at user
  // 0.
  for (const auto& c : cases) {
    char out[256];
    formatAppDataDir(c.uid, "com.example.app", out, sizeof out);
    EXPECT_EQ(std::string(out), root() + c.path) << c.uid;
  }
}

TEST(AppIdentity, DataDirectoryMustBeADirectory) {
  std::string user = testDataDir("");
  // The empty package name leaves a separator at the end; it is dropped because the paths below
  // add their own.
  user.pop_back();
  makeDirectories(user + "/com.example.identitydir");
  close(open((user + "/com.example.identityfile").c_str(), O_CREAT | O_WRONLY, 0600));
  char out[256];
  EXPECT_EQ(buildAppDataDir("com.example.identitydir", out, sizeof out), 0);
  EXPECT_EQ(std::string(out), user + "/com.example.identitydir");
  EXPECT_EQ(buildAppDataDir("com.example.identityfile", out, sizeof out), -1);
  EXPECT_EQ(buildAppDataDir("com.example.identitymissing", out, sizeof out), -1);
  removeTree(user + "/com.example.identitydir");
  unlink((user + "/com.example.identityfile").c_str());
}

// A parent renamed to the given text forks the child that asks.
const char* parentName;
// Two processes are needed because the question is about the parent: this one takes the name, and
// its fork asks and passes the answer on as exit status. 10 and 11 mark a failed set-up, so they
// cannot be mistaken for the answers 0 and 1.
int askFromChild() {
  if (!setCommandLine(parentName)) return 10;
  pid_t pid = fork();
  if (pid == 0) _exit((int)isZygoteProcess());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 11;
}

TEST(AppIdentity, ZygoteParentByTheFirstFiveCharacters) {
  struct {
    const char* parent;
    int zygote;
  } cases[] = {{"zygote", 1}, {"zygote64", 1}, {"zygot", 1}, {"zygo", 0}, {"app_process", 0}};
  for (const auto& c : cases) {
    parentName = c.parent;
    EXPECT_EQ(runInChild(askFromChild), c.zygote) << c.parent;
  }
}

// The files appear from the last place searched to the first, so each new one must win over those
// already there. The suffix alone is ambiguous, since 2 can come from either directory; the sizes
// 3 to 6 tell which file was really found.
TEST(AppIdentity, InstalledPackageFileInSearchOrder) {
  std::string app = root() + "/data/app", asec = root() + "/mnt/asec";
  makeDirectories(app);
  makeDirectories(asec);
  auto touch = [](const std::string& p, int bytes) {
    int fd = open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    for (int i = 0; i < bytes; i++) write(fd, "x", 1);
    close(fd);
  };
  X86Stat64 st;
  // A value from before the call, to show that a probe that finds nothing clears the field.
  st.st_mtimeSec = 7;
  EXPECT_EQ(probeApkSuffix("com.example.apkprobe", &st), -1);
  EXPECT_EQ(st.st_mtimeSec, 0u);
  touch(asec + "/com.example.apkprobe-2.apk", 3);
  EXPECT_EQ(probeApkSuffix("com.example.apkprobe", &st), 2);
  EXPECT_EQ(st.st_size, 3);
  touch(asec + "/com.example.apkprobe-1.apk", 4);
  EXPECT_EQ(probeApkSuffix("com.example.apkprobe", &st), 1);
  EXPECT_EQ(st.st_size, 4);
  touch(app + "/com.example.apkprobe-2.apk", 5);
  EXPECT_EQ(probeApkSuffix("com.example.apkprobe", &st), 2);
  EXPECT_EQ(st.st_size, 5);
  touch(app + "/com.example.apkprobe-1.apk", 6);
  EXPECT_EQ(probeApkSuffix("com.example.apkprobe", &st), 1);
  EXPECT_EQ(st.st_size, 6);
  EXPECT_NE(st.st_mtimeSec, 0u);
  for (const char* p : {"/data/app/com.example.apkprobe-1.apk", "/data/app/com.example.apkprobe-2.apk",
                        "/mnt/asec/com.example.apkprobe-1.apk", "/mnt/asec/com.example.apkprobe-2.apk"})
    unlink((root() + p).c_str());
}

// Keeps the order of the list and copies only the pointers; the entries still have to be freed by
// the caller.
std::vector<MapsEntry*> entriesOf(MapsEntry* e) {
  std::vector<MapsEntry*> v;
  for (; e; e = e->next) v.push_back(e);
  return v;
}

// Mappings of a file with a long path, so that the scan takes several 4 KB
// reads: every entry keeps its own addresses and path, the last ten found
// come first, and the permissions follow each mapping.
TEST(AppIdentity, MapsEntriesOfALibraryAcrossChunks) {
  testRuntimeInit();
  // Lines of about 900 bytes.
  std::string top = "/tmp/velmora-maps-" + std::to_string(getpid());
  std::string dir = top;
  // Four directory names of 200 characters, each below the usual limit of 255 for one name. At
  // about 900 bytes a line, a 4 KB read holds only four whole lines, so the 12 mappings need at
  // least three reads.
  for (int i = 0; i < 4; i++) dir += "/" + std::string(200, (char)('a' + i));
  makeDirectories(dir);
  std::string name = "libmapsfixture.so";
  std::string path = dir + "/" + name;
  int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  // One reservation holding 12 separate mappings of the file, alternating
  // read-only and read-write, with gaps between them.
  const int count = 12;
  // The 24 reserved pages keep the layout known: mapping i lies at page 2 * i, and the
  // inaccessible page after it separates it from the next, so each has its own line in the maps
  // file.
  u8* area = (u8*)mmap(nullptr, 2 * count * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  for (int i = 0; i < count; i++) {
    int prot = (i % 2) ? PROT_READ | PROT_WRITE : PROT_READ;
    // MAP_FIXED replaces whatever is at the address, which is harmless here because the target
    // lies inside the reservation.
    ASSERT_NE(mmap(area + 2 * i * 4096, 4096, prot, MAP_PRIVATE | MAP_FIXED, fd, 0), MAP_FAILED);
  }
  MapsEntry* head = findMapsEntries((u32)getpid(), name.c_str());
  std::vector<MapsEntry*> entries = entriesOf(head);
  // Of the 12 mappings only ten are reported, numbers 0 to 9 by address.
  ASSERT_EQ(entries.size(), 10u);
  for (size_t k = 0; k < entries.size(); k++) {
    // The scan runs upwards, so the tenth mapping comes first.
    int i = 9 - (int)k;
    MapsEntry* e = entries[k];
    // For k = 0, i is 9: the entry starts 18 pages into the area, and as 9 is odd its protection
    // is 3, read and write. For k = 9, i is 0, with protection 1, read only.
    EXPECT_EQ(e->start, (u32)(uptr)(area + 2 * i * 4096)) << k;
    EXPECT_EQ(e->end, e->start + 4096) << k;
    EXPECT_EQ(std::string(e->path), path) << k;
    EXPECT_EQ(mapsEntryProt(e), (i % 2) ? 3u : 1u) << k;
  }
  // Every entry is an allocation of its own. Going through the vector avoids reading a next
  // pointer from an entry already freed.
  for (MapsEntry* e : entries) runtimeFree(e);
  EXPECT_EQ(findMapsEntries((u32)getpid(), "libnotmapped.so"), nullptr);
  EXPECT_EQ(findMapsEntries(0x7FFFFFF0u, name.c_str()), nullptr) << "no such process";
  munmap(area, 2 * count * 4096);
  close(fd);
  removeTree(top);
}

TEST(AppIdentity, ProcessNameFromComm) {
  prctl(PR_SET_NAME, "idtest", 0, 0, 0);
  char name[32];
  // The result 1 means success and is not a length, which would be 7 here. The kernel's newline
  // stays in the name.
  ASSERT_EQ(readProcSelfComm(name, sizeof name), 1u);
  EXPECT_EQ(std::string(name), "idtest\n");
}

// The auxiliary-vector copy in "<data directory>/cache", with the emulated
// AT_HWCAP and every other entry as the kernel gave it.
const char* cachePackage;
bool createCache;
// Runs in a child, so the new command line and the changed runtime globals do not reach later
// tests. Each failed check has its own result from 1 to 7.
int writeCopy() {
  if (!setCommandLine(cachePackage)) return 1;
  testRuntimeInit();
  std::string dir = testDataDir(cachePackage);
  makeDirectories(createCache ? dir + "/cache" : dir);
  // Both values must be set before initAppCacheDir, because the copy is checked for exactly this
  // capability word.
  guestHwcap = 0x8b8d7;
  hwcapKnown = 1;
  emulatedAuxvFile.present = 0;
  initAppCacheDir();
  int result = 0;
  // Checked in both cases: the path is set even when the directory does not exist.
  if (std::string(appCacheDir) != dir + "/cache") result = 2;
  std::string copy = dir + "/cache/proc_auxv";
  if (!createCache) {
    if (emulatedAuxvFile.present != 0 || findEmulatedFile("/proc/self/auxv")) result = 3;
  } else {
    if (emulatedAuxvFile.present != 1 || findEmulatedFile("/proc/self/auxv") != std::string(copy)) result = 4;
    std::vector<u32> real(1024), saved(1024);
    int a = open("/proc/self/auxv", O_RDONLY), b = open(copy.c_str(), O_RDONLY);
    ssize_t na = read(a, real.data(), 4096), nb = read(b, saved.data(), 4096);
    close(a);
    close(b);
    struct stat st;
    stat(copy.c_str(), &st);
    if (na <= 0 || na != nb || (st.st_mode & 0777) != 0644) result = 5;
    // The vector is a row of 32-bit pairs, a type and its value, hence the step of 2. Type 16 is
    // AT_HWCAP, the one entry whose value must differ from the kernel's; the types themselves must
    // all agree.
    for (ssize_t i = 0; result == 0 && i + 1 < na / 4; i += 2) {
      if (saved[i] != real[i]) result = 6;
      u32 expected = real[i] == 16 ? 0x8b8d7 : real[i + 1];
      if (saved[i + 1] != expected) result = 7;
    }
  }
  removeTree(dir);
  return result;
}

TEST(AppIdentity, AuxiliaryVectorCopyInTheCacheDirectory) {
  cachePackage = "com.example.auxvcopy";
  createCache = true;
  EXPECT_EQ(runInChild(writeCopy), 0);
  cachePackage = "com.example.auxvnocache";
  createCache = false;
  EXPECT_EQ(runInChild(writeCopy), 0) << "without a cache directory nothing is written";
}

}  // namespace
