// The guest's signal system calls over the per-thread signal state: the
// actions (sigaction, rt_sigaction) kept in the thread group's
// SignalActionTable, the blocked mask (sigprocmask, rt_sigprocmask) with the
// host mask kept equal to it without SIGSEGV and SIGBUS, the pending set,
// the waits (sigsuspend, rt_sigtimedwait), sigaltstack, the kill calls and
// the return from a handler (sigreturn, rt_sigreturn).
#pragma once

#include "runtime/thread_block.h"

// The old ARM action layout (16 bytes).
struct ArmOldSigaction {
  u32 handler;
  u32 mask;  // signals 1..32
  u32 flags;
  u32 restorer;
};
static_assert(sizeof(ArmOldSigaction) == 16, "old sigaction layout");

// The sigaltstack record {ss_sp, ss_flags, ss_size}.
struct GuestStackRecord {
  u32 sp;
  u32 flags;
  u32 size;
};
static_assert(sizeof(GuestStackRecord) == 12, "stack record");

enum : u32 {
  kSsOnstack = 1,
  kSsDisable = 2,
  kMinSigStackSize = 2048,
};

// Sets the blocked mask to mask for the duration of a call (and back
// afterwards): host mask and blocked mask both follow; KILL and STOP are
// never blocked, SEGV and BUS never at the host.
void applyTemporarySignalMask(u64 mask);
// Makes mask the blocked mask and the host mask (without SEGV and BUS).
void setGuestBlockedMask(u64 mask);

u32 sysSigaction(GuestCpuState* cpu);
u32 sysRtSigaction(GuestCpuState* cpu);
u32 sysSigprocmask(GuestCpuState* cpu);
u32 sysRtSigprocmask(GuestCpuState* cpu);
u32 sysSigpending(GuestCpuState* cpu);
u32 sysRtSigpending(GuestCpuState* cpu);
u32 sysSigsuspend(GuestCpuState* cpu);
u32 sysRtSigsuspend(GuestCpuState* cpu);
u32 sysRtSigtimedwait(GuestCpuState* cpu);
u32 sysSigaltstack(GuestCpuState* cpu);
// rt_sigqueueinfo (178) and rt_tgsigqueueinfo (363).
u32 sysRtSigqueueinfo(GuestCpuState* cpu);
u32 sysRtTgsigqueueinfo(GuestCpuState* cpu);
u32 sysKill(GuestCpuState* cpu);
u32 sysTkill(GuestCpuState* cpu);
u32 sysTgkill(GuestCpuState* cpu);
u32 sysSigreturn(GuestCpuState* cpu);
u32 sysRtSigreturn(GuestCpuState* cpu);
