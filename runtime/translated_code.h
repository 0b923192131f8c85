// What the signal layer asks of translated code: the guest pc and the guest
// registers and flags at a host address in a translated block, the pins
// that keep a block while a handler runs nested from it, the restart of an
// interrupted indirect-branch lookup, and the reset of a new thread's
// branch-target cache. The record starts with the answers of a process in
// which nothing is translated; start-up puts the code cache's functions in
// it.
#pragma once

#include "runtime/thread_block.h"

// The host registers of a fault: EAX..EDI by x86 number, EFLAGS, and the
// XMM registers (8 x 16 bytes) and MXCSR, or null when their values are not
// at hand.
struct HostRegisterState {
  u32 gpr[8];
  u32 eflags;
  const u8* xmm;
  const u32* mxcsr;
};

// What a rebuild of the guest state found: 1 when the guest state is exact
// there, 0 when some guest registers may stay stale, 2 when the block has
// no map (nothing is known of where it keeps guest state).
enum : u32 { kGuestStateInexact = 0, kGuestStateExact = 1, kGuestStateNoMap = 2 };

struct TranslatedCodeHooks {
  // The guest pc of the host address in the thread's current block, stored
  // in the guest r15 when found; 0 when not.
  u32 (*mapHostPcToGuestPc)(u32 host);
  // At a synchronous fault: the guest registers and flags back to the
  // GuestCpuState from the fault's host registers.
  u32 (*rebuildGuestStateAtHostPc)(u32 host, const HostRegisterState* regs);
  // At an asynchronous signal: the guest registers and vector views.
  u32 (*rebuildGuestRegistersAtHostPc)(u32 host, const HostRegisterState* regs);
  // Before the unit resumes: r0-r12 and r14 as a handler left them go to
  // their places; the mask of the registers so placed.
  u32 (*applyGuestRegistersAtHostPc)(u32 host, const u32 values[16], u32 gpr[8]);
  // Whether the address lies in an indirect-branch lookup stub, and where
  // that stub starts again.
  bool (*inLookupStub)(u32 address);
  u32 (*lookupStubStartFor)(u32 address);
  // Pins the block that holds the host pc (or the thread's current block
  // when anyPc is set) and unpins it again.
  u32 (*suspendBlockAtPc)(u32 hostPc, u32 anyPc);
  void (*resumeBlockAtPc)(u32 hostPc, u32 anyPc);
  // Empties a new thread's BranchTargetCache.
  void (*clearThreadBranchCache)(ThreadRuntimeArea* area);
};
extern TranslatedCodeHooks translatedCode;
