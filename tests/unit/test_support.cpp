#include "tests/unit/test_support.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include "compose/compose.h"
#include "compose/startup.h"
#include "runtime/heap.h"
#include "runtime/startup.h"
#include "runtime/syscall.h"
#include "runtime/threads.h"

namespace {
pthread_once_t initOnce = PTHREAD_ONCE_INIT;

void doInit() {
  composeSystem();
  // 65 MB like the code-cache area, its base aligned to 16 KB, the first
  // 32 MB executable. At least 16 KB of the mapping stay below the base, so
  // that the runtime's later mappings never lie right next to the area.
  void* p = mmap(nullptr, 0x4108000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  u32 base = ((u32)(uptr)p + 0x4000 + 0x3fff) & ~0x3fffu;
  mprotect((void*)(uptr)base, kTranslationAreaPart, PROT_READ | PROT_WRITE | PROT_EXEC);
  codeCacheArea.base = base;
  codeCacheArea.size = kCodeCacheAreaSize;
  setPageRegionBase(base + 0x2000000);
  initRuntimeHeap(base + 0x4000000, 0x100000);
  setGuestBlockSize();
  if (!threadListSentinel.listNext) initThreadList();
  // The code cache over the translation area, as velmora's start-up has it
  // (no persistent cache, no helper-segment copy).
  persistentCacheEnabled = 0;
  translationAreaStart = base;
  translationAreaSize = kTranslationAreaPart;
  startTranslator(translationAreaStart, translationAreaStart + translationAreaSize);
}
}  // namespace

void testRuntimeInit() { pthread_once(&initOnce, doInit); }

ThreadBlock* testAttachThread() {
  testRuntimeInit();
  if (hasThreadBlock(nullptr)) return currentThreadBlock();
  ThreadBlock* b = newThreadBlock(false);
  initThreadBlock(b);
  initThreadRuntime(b);
  installThreadBlock(b);
  return b;
}


std::string mappingPermissions(u32 address) {
  FILE* f = fopen("/proc/self/maps", "r");
  char line[512];
  std::string result;
  while (f && fgets(line, sizeof line, f)) {
    unsigned long lo, hi;
    char perms[8];
    if (sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3 && address >= lo && address < hi) {
      result = perms;
      break;
    }
  }
  if (f) fclose(f);
  return result;
}

int runInChild(int (*fn)()) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

bool setCommandLine(const char* text) {
  // argv[0] of the test program: its bytes are the start of the area that
  // /proc/self/cmdline shows.
  char* argv0 = program_invocation_name;
  size_t room = strlen(argv0);
  size_t n = strlen(text);
  if (n > room) return false;
  memcpy(argv0, text, n);
  memset(argv0 + n, 0, room - n + 1);
  return true;
}

std::string testDataDir(const char* package) {
  return std::string(VELMORA_TEST_DEVICE_ROOT) + "/data/user/" + std::to_string(getuid() / 100000) + "/" + package;
}

void makeDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); i++)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

std::string capturedLog;
int captureRuntimeLog(int, const char*, const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  capturedLog += line;
  return 0;
}
