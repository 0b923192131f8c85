// The guest system-call dispatcher (ExitReason 1): the GuestSyscallTable's
// treatments, the ARM private calls, the kernel-helper emulations and the
// blocking-call wrapper.
#pragma once

#include "runtime/syscall_table.h"

// ARM private calls and the kernel helper addresses (as they reach the
// dispatcher in GuestCpuState.exitValue).
enum : u32 {
  kArmCacheFlush = 0xf0002,
  kArmSetTls = 0xf0005,
  kKuserCmpxchg64 = 0xffff0f60,
  kKuserMemoryBarrier = 0xffff0fa0,
  kKuserCmpxchg = 0xffff0fc0,
  kKuserGetTls = 0xffff0fe0,
};

enum : u32 {
  kEnosys = (u32)-38,
  kEinval = (u32)-22,
  kEfault = (u32)-14,
  kEnomem = (u32)-12,
  kEperm = (u32)-1,
};

// Carries out the call whose number is in the calling thread's exitValue,
// writes r0 and clears exitValue. The run loop's ExitReason 1 handler.
void dispatchGuestSyscall();

// A build's own routines for some numbers (velmora's variants), consulted
// before the table, and its set-TLS private call.
struct SyscallVariant {
  u16 armNumber;
  SyscallRoutine routine;
};
struct SyscallVariantSet {
  const SyscallVariant* rows;
  u32 count;
  void (*setTls)(u32 value);
};
void dispatchGuestSyscallWith(const SyscallVariantSet* variants);
// The variants that dispatchGuestSyscall applies: libvelmora's own, or the
// runner's, which velmora's start-up sets.
extern const SyscallVariantSet* guestSyscallVariants;

// The table's treatment of one row for the given guest state.
u32 applySyscallRow(GuestCpuState* cpu, const GuestSyscallRow* row);

// The blocking-call wrapper: RunState 4 around the host call, the pending
// signal check before it.
u32 blockingHostCall(u32 x86Number, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, u32 a6);
VM_INLINE u32 blockingHostCall(u32 x86Number, u32 a1, u32 a2 = 0, u32 a3 = 0) {
  return blockingHostCall(x86Number, a1, a2, a3, 0, 0, 0);
}
u32 setRunState(u32 value);  // gives the previous RunState
u32 getRunState();

// The guest flag-word helpers of the kernel helpers (Z bit 14, bit 8 the
// inverse of C).
VM_INLINE void clearGuestZ(GuestCpuState* s) { s->flags &= ~0x4000u; }
VM_INLINE void setGuestZ(GuestCpuState* s) { s->flags |= 0x4000u; }
VM_INLINE void clearGuestC(GuestCpuState* s) { s->flags |= 0x100u; }
VM_INLINE void setGuestC(GuestCpuState* s) { s->flags &= ~0x100u; }

// Emulations of the table kept beside the dispatcher.
u32 sysUname(GuestCpuState* cpu);
u32 sysPersonality(GuestCpuState* cpu);
u32 sysFallocate(GuestCpuState* cpu);
