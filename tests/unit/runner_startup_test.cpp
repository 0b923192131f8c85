// velmora's start-up: the code-cache area and its layout, the once-words,
// and the resolution of the program path from the command line.
#include <gtest/gtest.h>
#include "tests/unit/test_support.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <string>

#include "runner/runner.h"
#include "runtime/heap.h"
#include "compose/startup.h"
#include "runtime/startup.h"
#include "runtime/threads.h"
#include "tests/unit/runner_elf_util.h"

using namespace runner_test;

namespace {

int checkLayout() {
  if (initRuntimeStandalone() != 1) return 1;
  u32 base = codeCacheArea.base;
  if (base == 0 || base % 0x4000 || codeCacheArea.size != 0x4100000) return 2;
  if (mappingPermissions(base) != "rwxp" || mappingPermissions(base + 0x1ffffff) != "rwxp") return 3;
  if (mappingPermissions(base + 0x2000000) != "rw-p" || mappingPermissions(base + 0x40fffff) != "rw-p") return 4;
  if (pageRegions[0].base != base + 0x2000000) return 5;
  if (runtimeHeap.arenaStart != base + 0x4000000 || runtimeHeap.arenaSize != 0x100000) return 6;
  if (translationAreaStart != base || translationAreaSize != 0x2000000 || runtimeStateRecord != base) return 7;
  if (persistentCacheEnabled != 0) return 8;
  if (threadListSentinel.listNext != &threadListSentinel || threadListSentinel.listPrev != &threadListSentinel)
    return 9;
  if (guestBlockSize() != 0x12000 || initDone != 1) return 10;
  if (LargeMapHint != 0x400000 || guestImageBase != 0x400000 || guestImageSize != 0x3C00000) return 11;
  // Later calls return at once and change nothing.
  if (initRuntimeStandalone() != 1 || codeCacheArea.base != base) return 12;
  // Memory from the new heap and page region works.
  void* p = runtimeAlloc(100);
  if (!p || (u32)(uptr)p < runtimeHeap.arenaStart || (u32)(uptr)p >= runtimeHeap.arenaStart + 0x100000) return 13;
  if (attachHostThreadStandalone() != kRunHostCode) return 14;
  return 0;
}

}  // namespace

TEST(RunnerStartupTest, AreaLayoutAtThePreferredAddress) {
  EXPECT_EQ(runInChild([] {
              int r = checkLayout();
              if (r) return r;
              return codeCacheArea.base == 0x18000000 ? 0 : 30;
            }),
            0);
}

TEST(RunnerStartupTest, AreaElsewhereIsStill16KbAligned) {
  EXPECT_EQ(runInChild([] {
              // Something else holds the preferred address.
              void* squat = mmap((void*)0x18000000, 0x1000, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
              if (squat == MAP_FAILED) return 20;
              int r = checkLayout();
              if (r) return r;
              return codeCacheArea.base == 0x18000000 ? 21 : 0;
            }),
            0);
}

namespace {

std::string resolveFrom(const TempDir& dir, const std::string& cmdline) {
  std::string file = dir.file("cmdline");
  writeFile(file, std::vector<u8>(cmdline.begin(), cmdline.end()));
  resolveProgramPathFrom(file.c_str());
  const char* p = programPath();
  return p ? p : "<invalid>";
}

std::string canonical(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? buf : "";
}

}  // namespace

TEST(RunnerStartupTest, ProgramPathIsTheCanonicalPathOfTheSecondString) {
  TempDir dir;
  std::string target = fixture("static.armel");
  symlink(target.c_str(), dir.file("link").c_str());
  // A path longer than the first 128 bytes of the command line, through a
  // deep directory chain: resolved whole.
  std::string deep = dir.path;
  for (int i = 0; i < 12; i++) {
    deep += "/directory_level_" + std::to_string(i);
    mkdir(deep.c_str(), 0755);
  }
  symlink(target.c_str(), (deep + "/program").c_str());
  std::string longRunner(150, 'r');
  struct Row {
    std::string cmdline, want;
  } rows[] = {
      {std::string("velmora\0", 8) + dir.file("link") + std::string("\0arg\0", 5), canonical(target)},
      {longRunner + std::string("\0", 1) + deep + "/program" + std::string("\0", 1), canonical(target)},
      {std::string("velmora\0", 8) + deep + "/program", canonical(target)},  // no final terminator
      {std::string("velmora\0", 8), "<invalid>"},
      {"velmora", "<invalid>"},
      {"", "<invalid>"},
      {std::string("velmora\0", 8) + dir.file("missing") + std::string("\0", 1), "<invalid>"},
  };
  ASSERT_GT(rows[1].cmdline.size(), 300u);
  for (const Row& r : rows) EXPECT_EQ(resolveFrom(dir, r.cmdline), r.want);
  // A file that cannot be read leaves the path invalid.
  resolveProgramPathFrom(dir.file("no-cmdline").c_str());
  EXPECT_EQ(programPath(), nullptr);
}

TEST(RunnerStartupTest, ProgramPathWithStandardInputClosed) {
  // Descriptor 0 is a descriptor like any other.
  TempDir dir;
  std::string cmd = std::string("velmora\0", 8) + fixture("static.armel") + std::string("\0", 1);
  std::string file = dir.file("cmdline");
  writeFile(file, std::vector<u8>(cmd.begin(), cmd.end()));
  static std::string cmdFile;
  cmdFile = file;
  EXPECT_EQ(runInChild([] {
              close(0);
              resolveProgramPathFrom(cmdFile.c_str());
              return programPath() != nullptr ? 0 : 1;
            }),
            0);
}
