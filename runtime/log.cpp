#include "runtime/log.h"

#include "runtime/heap.h"
#include "runtime/rtlibc.h"
#include "runtime/signals.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"

RuntimeLogFunction runtimeLogFunction;
s32 logEchoDescriptor = -1;

namespace {

const int kLogPriority = 3;
const char kLogTag[] = "velmora";

void writeAll(int fd, const char* s, u32 n) {
  while (n) {
    u32 r = sysWrite(fd, s, n);
    if (isSyscallError(r) || r == 0) return;  // a failed echo write is ignored
    s += r;
    n -= r;
  }
}

}  // namespace

void logVprintf(const char* format, va_list ap) {
  u32 selector;
  bool hasBlock = hasThreadBlock(&selector);
  char line[256];
  int n = rtVsnprintf(line, sizeof line, format, ap);
  if (n <= 0) return;
  const char* pending = "";
  char pendingCopy[256];
  if (hasBlock) {
    ThreadRecord* rec = currentThreadRecord();
    if (!rec->logLine) rec->logLine = (char*)runtimeAlloc(256);
    if (rec->logLine) {
      if (rec->logFill + (u32)n < 256 && line[n - 1] != '\n') {
        rtMemcpy(rec->logLine + rec->logFill, line, (u32)n + 1);
        rec->logFill += (u32)n;
        return;
      }
      if (rec->logFill) {
        rtMemcpy(pendingCopy, rec->logLine, rec->logFill);
        pendingCopy[rec->logFill] = 0;
        pending = pendingCopy;
      }
      rec->logFill = 0;
    }
  }
  u32 tid = sysGettid();
  if (logEchoDescriptor > 0) {
    char prefix[16];
    int pn = rtSnprintf(prefix, sizeof prefix, "[%d] ", (int)tid);
    writeAll(logEchoDescriptor, prefix, (u32)pn);
    writeAll(logEchoDescriptor, pending, rtStrlen(pending));
    writeAll(logEchoDescriptor, line, (u32)n);
  }
  if (runtimeLogFunction) {
    if (*pending)
      runtimeLogFunction(kLogPriority, kLogTag, "[%d] %s%s", (int)tid, pending, line);
    else
      runtimeLogFunction(kLogPriority, kLogTag, "[%d] %s", (int)tid, line);
  }
}

void logPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  logVprintf(format, ap);
  va_end(ap);
}

void printError(const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  rtVsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  logPreformatted(buf);
}

void logPreformatted(const char* text) { logPrintf("%s", text); }

void fatalCrashSequence() {
  u64 set = (1ull << (11 - 1)) | (1ull << (4 - 1)) | (1ull << (6 - 1));  // SIGSEGV, SIGILL, SIGABRT
  sys4(kSysRtSigprocmask, 1 /* SIG_UNBLOCK */, ptrArg(&set), 0, 8);
  restoreSavedFaultAction();
  *(volatile char*)(uptr)0xDEAD0000u = 'a';
  u32 tid = sysGettid();
  sys2(kSysKill, tid, 4);
  sys2(kSysKill, tid, 6);
  sysExitGroup(-1);
}

void fatalExit() { sysExitGroup(-1); }

void fatalStop() {
#if VELMORA_STANDALONE
  fatalExit();
#else
  fatalCrashSequence();
#endif
}

void fatalInternalError() { fatalStop(); }
