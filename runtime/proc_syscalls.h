// Process system calls: fork and vfork, clone (a new guest thread when
// memory is shared, the fork emulation otherwise), exit and exit_group, and
// ptrace.
#pragma once

#include "runtime/thread_block.h"

enum : u32 {
  kCloneVm = 0x100,
  kCloneSettls = 0x80000,
  kSigchld = 17,
  kGuestThreadHostStack = 0x100000,  // 1 MB with a 4 KB guard page
  kGuestThreadHostGuard = 0x1000,
};

// What a build's fork emulation takes beside the common steps.
struct ForkVariant {
  u32 systemLockCount;  // lock words of segment 0 taken around the fork
  bool loaderLock;      // the ARM loader's recursive lock (libvelmora)
  bool libcHooks;       // the C library's fork hooks (libvelmora)
  void (*setTls)(u32 value);
};

// The fork emulation: the child's id in the parent, 0 in the child, or a
// negated error number. Every other thread is stopped (StopMode 7) and every
// process-wide runtime lock is held around the host clone, so that the
// child starts from consistent runtime state with only its own thread.
u32 emulateForkWith(const ForkVariant* variant, u32 flags, u32 newSp, u32 parentTid, u32 tls, u32 childTid);
// libvelmora's form.
u32 emulateFork(u32 flags, u32 newSp, u32 parentTid, u32 tls, u32 childTid);
// clone with CLONE_VM: a new guest thread with a copy of the caller's
// registers, r0 = 0, its own 1 MB host stack and the caller's signal mask.
u32 cloneGuestThreadFrom(const GuestCpuState* caller, u32 flags, u32 newSp, u32 parentTid, u32 tls, u32 childTid);
// The shared head of clone: -22 for CLONE_SETTLS with a TLS value of 0, 0
// otherwise.
u32 checkCloneTls(u32 flags, u32 tls);

u32 sysExit(GuestCpuState* cpu);
u32 sysExitGroup(GuestCpuState* cpu);
u32 sysFork(GuestCpuState* cpu);
u32 sysClone(GuestCpuState* cpu);
// ARM ptrace: the pass-through requests go to the host; GETREGS and SETREGS
// read and write the guest registers of a tracee that runs this runtime.
u32 sysPtrace(GuestCpuState* cpu);
// 1 when the traced thread tid belongs to a process that runs this runtime
// at the same addresses and is listed there, with the first twelve words of
// its ThreadBlock in buffer.
u32 traceeRunsTranslator(u32 tid, u32* buffer);
