// For the tests of library calls into host code: the runtime's log caught
// in memory that forked children share, and host functions that record the
// argument words they received and the RunState while they ran.
#pragma once

#include <stdarg.h>
#include <stdio.h>
#include <sys/mman.h>

#include <initializer_list>
#include <string>

#include "runtime/signals.h"
#include "runtime/thread_block.h"
#include "tests/unit/test_support.h"

// The log lines of the process and the number of host calls, shared with
// forked children.
struct SharedLog {
  u32 hostCalls;
  u32 used;
  char text[4096];
};
inline SharedLog* sharedLog;

// Maps the shared record once per process.
inline void mapSharedLog() {
  if (!sharedLog)
    sharedLog = (SharedLog*)mmap(nullptr, sizeof(SharedLog), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
}

// A test's thread attached and, once per process, the signal emulation
// (the guarded reads of guest memory) and the shared log.
inline void prepareHostCallTest() {
  static bool once;
  testAttachThread();
  if (!once) {
    initSignalEmulation();
    mapSharedLog();
    once = true;
  }
}

// A RuntimeLogFunction that appends to the shared text.
inline int captureLog(int, const char*, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  u32 room = sizeof sharedLog->text - sharedLog->used;
  int n = vsnprintf(sharedLog->text + sharedLog->used, room, format, ap);
  va_end(ap);
  if (n > 0) sharedLog->used += (u32)n < room ? (u32)n : room - 1;
  return 0;
}
inline std::string logged() { return std::string(sharedLog->text, sharedLog->used); }

// What the last recording host function received: its first 16 argument
// words (the words past the ones passed are whatever lies above them) and
// the RunState while it ran.
struct HostSeen {
  u32 calls;
  u32 args[16];
  u32 runState;
};
inline HostSeen seen;

inline void note(std::initializer_list<u32> args) {
  seen.calls++;
  sharedLog->hostCalls++;
  u32 i = 0;
  for (u32 a : args) seen.args[i++] = a;
  seen.runState = currentThreadBlock()->runState;
}

#define HOST_PARAMS                                                                                          \
  u32 a0, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, u32 a6, u32 a7, u32 a8, u32 a9, u32 a10, u32 a11, u32 a12, \
      u32 a13, u32 a14, u32 a15
#define HOST_NOTE note({a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15})

// Whether the last host function of HOST_ENTRY was entered with its first
// argument word at a 16-byte boundary (the caller's ESP aligned at the
// CALL; hidden: 1 when a hidden result pointer comes before a0), and a hook
// that a test sets to run inside the call.
inline u32 alignedAtCall;
inline void (*duringCall)();
#define HOST_ENTRY(first, hidden)                              \
  alignedAtCall = (((uptr)&(first) - 4 * (hidden)) & 15) == 0; \
  HOST_NOTE;                                                   \
  if (duringCall) duringCall()

// Recording host functions of each result kind: a word, a pair, a byte
// whose AL is 1 while the bits above it are not zero, and 1.5 as a float
// and as a double.
inline void hostVoid(HOST_PARAMS) { HOST_ENTRY(a0, 0); }
inline u32 hostWord(HOST_PARAMS) {
  HOST_ENTRY(a0, 0);
  return 0x600D0001;
}
inline u64 hostPair(HOST_PARAMS) {
  HOST_ENTRY(a0, 0);
  return 0x1122334455667788ull;
}
inline u32 hostByte(HOST_PARAMS) {
  HOST_ENTRY(a0, 0);
  return 0xABCDEF01;
}
inline float hostFloat(HOST_PARAMS) {
  HOST_ENTRY(a0, 0);
  return 1.5f;
}
inline double hostDouble(HOST_PARAMS) {
  HOST_ENTRY(a0, 0);
  return 1.5;
}
