// velmora's start-up: the code-cache area and its layout, the once-words,
// and the resolution of the program path from the command line.
#include <gtest/gtest.h>
#include "tests/unit/test_support.h"

#include <errno.h>
#include <limits.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "runner/runner.h"
#include "runtime/heap.h"
#include "runtime/log.h"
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

namespace {

// Late callers of the start flag while the first caller is still starting:
// each returns only after the last step, and sleeps meanwhile instead of
// spinning (its thread's processor time stays far below the wait).
struct LateCaller {
  pthread_t thread;
  bool first;
  u32 doneSeen;
  double cpuSeconds;
};

double threadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

void* lateCall(void* arg) {
  LateCaller* c = (LateCaller*)arg;
  double before = threadCpuSeconds();
  c->first = beginRuntimeStart();
  c->doneSeen = initDone;
  c->cpuSeconds = threadCpuSeconds() - before;
  return nullptr;
}

int checkLateCallersWait() {
  if (!beginRuntimeStart()) return 1;
  LateCaller callers[4] = {};
  for (LateCaller& c : callers) pthread_create(&c.thread, nullptr, lateCall, &c);
  usleep(300000);
  finishRuntimeStart();
  for (LateCaller& c : callers) pthread_join(c.thread, nullptr);
  for (LateCaller& c : callers) {
    if (c.first) return 2;
    if (c.doneSeen != 1) return 3;
    if (c.cpuSeconds > 0.1) return 4;
  }
  // A call after the start returns at once.
  return beginRuntimeStart() ? 5 : 0;
}

}  // namespace

TEST(RunnerStartupTest, LateCallersSleepUntilTheStartFinished) {
  EXPECT_EQ(runInChild(checkLateCallersWait), 0);
}

namespace {

// A process in which mprotect with PROT_EXEC fails (a seccomp filter
// answers EPERM): start-up stops with the numbered message instead of
// running on with an area that translated code cannot run from.
int startWithoutExecutableMemory() {
  int fds[2];
  if (pipe(fds) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mprotect, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, PROT_EXEC, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      _exit(2);
    logEchoDescriptor = fds[1];
    initRuntimeStandalone();
    _exit(3);
  }
  close(fds[1]);
  char text[256] = {};
  size_t n = 0;
  for (ssize_t r; n < sizeof text - 1 && (r = read(fds[0], text + n, sizeof text - 1 - n)) > 0;) n += (size_t)r;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return 100 + WTERMSIG(status);
  if (WEXITSTATUS(status) != 255) return 10 + WEXITSTATUS(status);
  return n > 0 && strstr(text, "Fatal error (ID:0x001000ee).") ? 0 : 4;
}

}  // namespace

TEST(RunnerStartupTest, AnAreaThatCannotBeExecutableStopsTheStart) {
  EXPECT_EQ(startWithoutExecutableMemory(), 0);
}
