// Shared by the system-call tests: a guest thread with the host fault
// handler installed, and calls of the dispatcher the way the run loop makes
// them (r7 and exitValue hold the number, r0..r5 the arguments).
#pragma once

#include <stdarg.h>

#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/signals.h"
#include "runtime/syscall_dispatch.h"
#include "tests/unit/test_support.h"

inline ThreadBlock* syscallTestThread() {
  static bool installed = false;
  ThreadBlock* b = testAttachThread();
  if (!installed) {
    initSignalEmulation();
    installed = true;
  }
  return b;
}

inline u32 guestCall(u32 number, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0, u32 a4 = 0, u32 a5 = 0) {
  GuestCpuState* cpu = &syscallTestThread()->cpu;
  cpu->r[0] = a0;
  cpu->r[1] = a1;
  cpu->r[2] = a2;
  cpu->r[3] = a3;
  cpu->r[4] = a4;
  cpu->r[5] = a5;
  cpu->r[7] = number;
  cpu->exitValue = number;
  dispatchGuestSyscall();
  return cpu->r[0];
}

template <typename T>
inline u32 addr(T* p) {
  return (u32)(uintptr_t)p;
}

// Collects the lines the logger hands to the runtime's log function.
struct LogCapture {
  static std::vector<std::string>& lines() {
    static std::vector<std::string> v;
    return v;
  }
  static int sink(int, const char*, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_arg(ap, int);  // the thread id
    const char* a = va_arg(ap, const char*);
    const char* b = std::string(format) == "[%d] %s%s" ? va_arg(ap, const char*) : nullptr;
    va_end(ap);
    lines().push_back(std::string(a) + (b ? b : ""));
    return 0;
  }
  LogCapture() {
    lines().clear();
    saved = runtimeLogFunction;
    runtimeLogFunction = sink;
  }
  ~LogCapture() { runtimeLogFunction = saved; }
  RuntimeLogFunction saved;
};
