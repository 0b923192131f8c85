// velmora's start-up and the program path it resolves.
#include "runner/runner.h"

#include "runtime/cpu_features.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/signals.h"
#include "runtime/startup.h"
#include "runtime/syscall.h"

namespace {

// The program path and its valid flag. Room for a whole path (PATH_MAX):
// a shorter buffer would cut long paths and answer /proc/self/exe with a
// path that names nothing.
const u32 kPathMax = 4096;
struct ProgramPathRecord {
  char path[kPathMax];
  u32 valid;
};
ProgramPathRecord programPathRecord;

// The command line read whole: the runner's name, the program path and the
// arguments, with room for a path of PATH_MAX beside a long runner name.
const u32 kCmdlineRead = 2 * kPathMax + 64;

}  // namespace

const char* programPath() { return programPathRecord.valid ? programPathRecord.path : nullptr; }

void resolveProgramPathFrom(const char* cmdlineFile) {
  programPathRecord.valid = 0;
  u32 fd = sysOpen(cmdlineFile, kORdonly, 0);
  if (isSyscallError(fd)) return;
  char* data = (char*)runtimeAlloc(kCmdlineRead + 1);
  if (!data) {
    sysClose((int)fd);
    return;
  }
  u32 got = 0;
  while (got < kCmdlineRead) {
    u32 n = sysRead((int)fd, data + got, kCmdlineRead - got);
    if (isSyscallError(n) || n == 0) break;
    got += n;
  }
  sysClose((int)fd);
  data[got] = 0;
  // Skip the runner's own name; the second string is the path as typed.
  u32 first = (u32)rtStrnlen(data, got);
  const char* typed = first < got ? data + first + 1 : nullptr;
  u32 pfd = typed && *typed ? sysOpen(typed, kORdonly, 0) : (u32)-2;
  runtimeFree(data);
  if (isSyscallError(pfd)) return;
  char link[32];
  rtSnprintf(link, sizeof link, "%s%d", "/proc/self/fd/", (int)pfd);
  u32 n = sys3(kSysReadlink, ptrArg(link), ptrArg(programPathRecord.path), kPathMax - 1);
  // A result that fills the buffer may have been cut: not a path to trust.
  if (!isSyscallError(n) && n > 0 && n < kPathMax - 1) {
    programPathRecord.path[n] = 0;
    programPathRecord.valid = 1;
  }
  sysClose((int)pfd);
}

void resolveProgramPath() { resolveProgramPathFrom("/proc/self/cmdline"); }
