// The interpreter loop: where a guest thread's execution goes whenever it
// is not in translated code. One pass classifies the pc, looks for a
// translation, counts hot pcs and interprets one straight-line run; every
// way out is a long jump to the run loop with an ExitReason, an entry into
// translated code or the translate-now escape.
#pragma once

#include "runtime/thread_block.h"

// What kind of code a pc is.
enum PcKind : u32 {
  kPcGuest = 0,        // ordinary guest code
  kPcMethodThunk = 1,  // a host-callable method thunk
  kPcHostCode = 2,     // host code outside the runtime's own image
  kPcGuestThunk = 3,   // a GuestThunk standing for a guest function
};

// The four kernel user helpers that the system-call layer emulates.
enum : u32 {
  kKernelHelperPage = 0xFFFF0000,
  kKernelHelperCmpxchg64 = 0xFFFF0F60,
  kKernelHelperMemoryBarrier = 0xFFFF0FA0,
  kKernelHelperCmpxchg = 0xFFFF0FC0,
  kKernelHelperGetTls = 0xFFFF0FE0,
};

u32 pcKindOf(u32 pc);

// How the loop asks for a translation of a hot pc (the code cache's
// requestTranslation; tests put a counter here).
extern u32 (*requestTranslationHook)();

VM_NORETURN void interpretLoop();
VM_NORETURN void enterInterpretLoop();
VM_NORETURN void reenterInterpretLoop();
