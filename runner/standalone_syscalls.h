// velmora's forms of the system-call layer: the dispatcher with its own
// routines for exit, brk, mmap2, mprotect, fork/vfork/clone, open/openat and
// readlink/readlinkat, the set-TLS private call and the fork emulation.
#pragma once

#include "runtime/proc_syscalls.h"
#include "runtime/syscall_dispatch.h"

// The dispatcher of velmora: the shared table with the variants below.
void dispatchGuestSyscallStandalone();
extern const SyscallVariant StandaloneSyscallVariants[11];
// Those rows with the set-TLS call of this build (start-up makes them the
// dispatcher's variants).
extern const SyscallVariantSet StandaloneSyscallVariantSet;

// The guest TLS value is a plain guest value here: no host segment follows.
void setGuestTlsStandalone(u32 value);
// The fork emulation without the C library's hooks and the loader lock,
// over the six lock words of segment 0 that this build uses.
u32 emulateForkStandalone(u32 flags, u32 newSp, u32 parentTid, u32 tls, u32 childTid);

// The fixed redirects of open and openat.
struct PathRedirect {
  const char* guestPath;
  const char* devicePath;  // a fixed device path (devicePath() applies)
};
extern const PathRedirect StandalonePathRedirects[5];
// The path opened for a guest path: a redirect or the cpuinfo rule into out
// (kGuestPathMax bytes), or 0 when the guest path is opened unchanged.
u32 redirectedPath(const char* guestPath, char* out);

u32 sysExitStandalone(GuestCpuState* cpu);
u32 sysBrkStandalone(GuestCpuState* cpu);
u32 sysMmap2Standalone(GuestCpuState* cpu);
u32 sysMprotectStandalone(GuestCpuState* cpu);
u32 sysForkStandalone(GuestCpuState* cpu);
u32 sysCloneStandalone(GuestCpuState* cpu);
u32 redirectGuestPath(GuestCpuState* cpu);
u32 redirectGuestPathAt(GuestCpuState* cpu);
u32 readlinkSelfExe(GuestCpuState* cpu);
u32 readlinkatSelfExe(GuestCpuState* cpu);
