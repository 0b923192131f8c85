// ARM code that host code calls through a thunk, for the tests of the
// thunks and of the class-method entry: a recorder of its arguments and a
// guest caller of a function pointer, loaded into the interpreter harness.
#pragma once

#include <string.h>

#include "codecache/helper_segment.h"
#include "runtime/runloop.h"
#include "tests/unit/interp_harness.h"

// ARM code at kCodeBase: stores r0-r3, the two words at sp and sp itself
// in the data area, returns r0 + r1 in r0 and 0x77 in r1.
inline constexpr u32 kRecorder[] = {
    0xE300C000,  // movw r12, #0
    0xE343C010,  // movt r12, #0x3010
    0xE88C000F,  // stm r12, {r0-r3}
    0xE59D2000,  // ldr r2, [sp]
    0xE58C2010,  // str r2, [r12, #16]
    0xE59D2004,  // ldr r2, [sp, #4]
    0xE58C2014,  // str r2, [r12, #20]
    0xE58CD018,  // str sp, [r12, #24]
    0xE0800001,  // add r0, r0, r1
    0xE3A01077,  // mov r1, #0x77
    0xE12FFF1E,  // bx lr
};
// At kCodeBase + 0x100: calls the function at r4 with BLX and adds 1.
inline constexpr u32 kCaller[] = {
    0xE92D4010,  // push {r4, lr}
    0xE3A00005,  // mov r0, #5
    0xE3A01006,  // mov r1, #6
    0xE12FFF34,  // blx r4
    0xE2800001,  // add r0, r0, #1
    0xE8BD8010,  // pop {r4, pc}
};

// Loads the recorder and the caller (the harness prepared) and gives the
// recorder's data area, cleared.
inline u32* loadRecorderAndCaller(const char* name) {
  using namespace interp_harness;
  SnippetCase c;
  c.name = name;
  c.isa = "arm";
  c.code.resize(0x200);
  memcpy(c.code.data(), kRecorder, sizeof kRecorder);
  memcpy(c.code.data() + 0x100, kCaller, sizeof kCaller);
  loadCase(c);
  u32* recorded = (u32*)(uptr)kDataBase;
  memset(recorded, 0, 32);
  return recorded;
}

// Runs the caller at kCodeBase + 0x100 with r4 = target, as guest code
// that calls a function pointer, to its return to the host.
inline void runCallerWith(u32 target) {
  using namespace interp_harness;
  GuestCpuState* s = currentGuestState();
  s->r[4] = target;
  s->r[13] = kStackTop;
  s->r[14] = helperAddressOf(&GuestReturnTrap);
  s->r[15] = kCodeBase + 0x100;
  s->pcSplit = 0;
  currentThreadBlock()->runState = kRunInRuntime;
  runGuest();
}
