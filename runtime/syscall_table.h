// The GuestSyscallTable: one row per ARM EABI system-call number 0..375,
// giving its treatment: the host's 32-bit x86 call (under its x86 number,
// with the arguments in order or rearranged), the same as a blocking call,
// an emulation routine, or a refusal with -38 (ENOSYS).
#pragma once

#include "runtime/thread_block.h"

enum SyscallTreatment : u8 {
  kTreatHost = 1,      // plain host call
  kTreatBlocking = 2,  // host call inside the blocking-call wrapper
  kTreatEmulated = 3,  // the row's emulation routine
  kTreatRefused = 4,   // -38, no message
};

// How the guest registers become the host call's arguments. The ARM EABI
// passes a 64-bit argument in an even register pair, the x86 interface in
// the next two argument registers.
enum SyscallArgs : u8 {
  kArgsInOrder = 0,     // r0, r1, r2, r3, r4, r5
  kArgsPairSkipR3 = 1,  // r0, r1, r2, r4, r5 (pread64, pwrite64)
  kArgsReadahead = 2,   // r0, r2, r3, r4
  kArgsAdviceLast = 3,  // r0, r2, r3, r4, r5, r1 (fadvise64_64, sync_file_range)
  kArgsPairSkipR1 = 4,  // r0, r2, r3 (truncate64, ftruncate64)
};

// An emulation routine: works on the calling thread's guest registers and
// gives the value for r0.
typedef u32 (*SyscallRoutine)(GuestCpuState* cpu);

struct GuestSyscallRow {
  u16 armNumber;
  u16 x86Number;  // host and blocking rows
  u8 treatment;
  u8 args;
  SyscallRoutine routine;  // emulated rows
  const char* name;
};

enum : u32 { kGuestSyscallCount = 376 };
extern const GuestSyscallRow GuestSyscallTable[kGuestSyscallCount];
