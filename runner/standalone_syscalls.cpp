#include "runner/standalone_syscalls.h"

#include "runner/loader.h"
#include "runner/runner.h"
#include "runtime/device_paths.h"
#include "runtime/file_syscalls.h"
#include "runtime/guarded_copy.h"
#include "runtime/locks.h"
#include "runtime/mem_syscalls.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"
#include "runtime/syscall_hooks.h"

const SyscallVariant StandaloneSyscallVariants[11] = {
    {1, sysExitStandalone},        // exit: at once, not as a blocking call
    {2, sysForkStandalone},        // fork
    {5, redirectGuestPath},        // open
    {45, sysBrkStandalone},        // brk: the loader's program break
    {85, readlinkSelfExe},         // readlink
    {120, sysCloneStandalone},     // clone
    {125, sysMprotectStandalone},  // mprotect
    {190, sysForkStandalone},      // vfork
    {192, sysMmap2Standalone},     // mmap2
    {322, redirectGuestPathAt},    // openat
    {332, readlinkatSelfExe},      // readlinkat
};

const PathRedirect StandalonePathRedirects[5] = {
    {"/system/lib/libc.so", "/system/lib/arm/libc_orig.so"},
    {"/system/lib/libstdc++.so", "/system/lib/arm/libstdc++.so"},
    {"/system/lib/libz.so", "/system/lib/arm/libz_orig.so"},
    {"/system/lib/libm.so", "/system/lib/arm/libm_orig.so"},
    {"/system/lib/liblog.so", "/system/lib/arm/liblog.so"},
};

namespace {

enum : u32 {
  kAtFdcwd = (u32)-100,
  kX86Readlinkat = 305,
  // The lock words of segment 0 in this build: heap, thread list, segment
  // installation, page region, read-only ranges, library-call map.
  kStandaloneSystemLocks = 6,
};

const ForkVariant kStandaloneFork = {kStandaloneSystemLocks, false, false, setGuestTlsStandalone};

u32 openRedirected(u32 dirfd, u32 guestPath, u32 flags, u32 mode) {
  char path[kGuestPathMax];
  const char* open = (const char*)(uptr)guestPath;
  if (redirectedPath(open, path)) {
    if (isProcCpuinfo(open)) return openCpuDescription(dirfd, path, flags, mode);
    open = path;
  }
  return openGuestFile(dirfd, open, flags, mode);
}

// readlink of "/proc/self/exe": the program path's bytes, at most size,
// without a terminator. Other paths go to the host.
u32 readlinkCommon(u32 dirfd, u32 path, u32 buf, u32 size) {
  char name[16];
  if (guardedStringIn(name, (const char*)(uptr)path, sizeof name) == 0 && rtStrcmp(name, "/proc/self/exe") == 0) {
    const char* program = programPath();
    if (!program) return 0;
    u32 n = rtStrlen(program);
    if (n > size) n = size;
    if (guardedCopy((void*)(uptr)buf, program, n)) return kEfault;
    return n;
  }
  return sys4(kX86Readlinkat, dirfd, path, buf, size);
}

}  // namespace

const SyscallVariantSet StandaloneSyscallVariantSet = {StandaloneSyscallVariants,
                                                      VM_ARRAY_SIZE(StandaloneSyscallVariants), setGuestTlsStandalone};

void dispatchGuestSyscallStandalone() { dispatchGuestSyscallWith(&StandaloneSyscallVariantSet); }

void setGuestTlsStandalone(u32 value) { currentGuestState()->tls = value; }

u32 emulateForkStandalone(u32 flags, u32 newSp, u32 parentTid, u32 tls, u32 childTid) {
  return emulateForkWith(&kStandaloneFork, flags, newSp, parentTid, tls, childTid);
}

u32 redirectedPath(const char* guestPath, char* out) {
  char path[32];
  if (guardedStringIn(path, guestPath, sizeof path)) return 0;
  for (const PathRedirect& r : StandalonePathRedirects) {
    if (rtStrcmp(path, r.guestPath) == 0) {
      devicePath(r.devicePath, out, kGuestPathMax);
      return 1;
    }
  }
  if (rtStrcmp(path, "/proc/cpuinfo") == 0) {
    cpuinfoPath(out, kGuestPathMax);
    return 1;
  }
  return 0;
}

u32 sysExitStandalone(GuestCpuState* cpu) {
  onGuestProcessExitHook();
  sysExitThread((int)cpu->r[0]);
}

u32 sysBrkStandalone(GuestCpuState* cpu) { return guestBrk(cpu->r[0]); }

// The memory layer's mmap2 and mprotect are already the standalone forms in
// this build (no large-mapping placement, no host ranges, no self-mapped
// libraries, no modules).
u32 sysMmap2Standalone(GuestCpuState* cpu) { return sysGuestMmap2(cpu); }
u32 sysMprotectStandalone(GuestCpuState* cpu) { return sysGuestMprotect(cpu); }

u32 sysForkStandalone(GuestCpuState*) { return emulateForkStandalone(kSigchld, 0, 0, 0, 0); }

u32 sysCloneStandalone(GuestCpuState* cpu) {
  u32 flags = cpu->r[0], sp = cpu->r[1], ptid = cpu->r[2], tls = cpu->r[3], ctid = cpu->r[4];
  u32 refused = checkCloneTls(flags, tls);
  if (refused) return refused;
  if (!(flags & kCloneVm)) return emulateForkStandalone(flags, sp, ptid, tls, ctid);
  // The new thread starts in the standalone guest-thread start.
  return cloneGuestThreadFrom(cpu, flags, sp, ptid, tls, ctid);
}

u32 redirectGuestPath(GuestCpuState* cpu) { return openRedirected(kAtFdcwd, cpu->r[0], cpu->r[1], cpu->r[2]); }
u32 redirectGuestPathAt(GuestCpuState* cpu) { return openRedirected(cpu->r[0], cpu->r[1], cpu->r[2], cpu->r[3]); }

u32 readlinkSelfExe(GuestCpuState* cpu) { return readlinkCommon(kAtFdcwd, cpu->r[0], cpu->r[1], cpu->r[2]); }
u32 readlinkatSelfExe(GuestCpuState* cpu) { return readlinkCommon(cpu->r[0], cpu->r[1], cpu->r[2], cpu->r[3]); }
