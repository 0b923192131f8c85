// Raw Linux system calls of the 32-bit x86 host (INT 0x80). Every system call
// of the runtime goes through these; a result in -4095..-1 is an error.
#pragma once

#include "runtime/types.h"

// x86 system-call numbers used by the runtime itself.
enum HostSyscall : u32 {
  kSysExit = 1,
  kSysFork = 2,
  kSysRead = 3,
  kSysWrite = 4,
  kSysOpen = 5,
  kSysClose = 6,
  kSysWaitpid = 7,
  kSysUnlink = 10,
  kSysExecve = 11,
  kSysTime = 13,
  kSysLseek = 19,
  kSysGetpid = 20,
  kSysKill = 37,
  kSysPipe = 42,
  kSysBrk = 45,
  kSysIoctl = 54,
  kSysFcntl = 55,
  kSysReadlink = 85,
  kSysMunmap = 91,
  kSysSocketcall = 102,
  kSysClone = 120,
  kSysUname = 122,
  kSysMprotect = 125,
  kSysNanosleep = 162,
  kSysMremap = 163,
  kSysRtSigreturn = 173,
  kSysRtSigaction = 174,
  kSysRtSigprocmask = 175,
  kSysMmap2 = 192,
  kSysMadvise = 219,
  kSysGettid = 224,
  kSysTkill = 238,
  kSysFutex = 240,
  kSysSchedSetaffinity = 241,
  kSysSchedGetaffinity = 242,
  kSysSetThreadArea = 243,
  kSysGetThreadArea = 244,
  kSysExitGroup = 252,
  kSysClockGettime = 265,
  kSysTgkill = 270,
  kSysOpenat = 295,
  kSysRtTgsigqueueinfo = 335,
  kSysGetrandom = 355,
};

extern "C" {
// Out-of-line stubs: the number, then up to five or six arguments in EBX,
// ECX, EDX, ESI, EDI (and EBP). They return EAX unchanged.
u32 rawSyscall5(u32 number, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5);
u32 rawSyscall6(u32 number, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, u32 a6);
// Signal-return trampoline given as the restorer of every host action the
// runtime installs: issues rt_sigreturn and does not return.
void sigreturnRestorer();
}

// Inline forms for the frequent short calls.
VM_INLINE u32 sys0(u32 n) {
  u32 r;
  __asm__ volatile("int $0x80" : "=a"(r) : "a"(n) : "memory");
  return r;
}
VM_INLINE u32 sys1(u32 n, u32 a) {
  u32 r;
  __asm__ volatile("int $0x80" : "=a"(r) : "a"(n), "b"(a) : "memory");
  return r;
}
VM_INLINE u32 sys2(u32 n, u32 a, u32 b) {
  u32 r;
  __asm__ volatile("int $0x80" : "=a"(r) : "a"(n), "b"(a), "c"(b) : "memory");
  return r;
}
VM_INLINE u32 sys3(u32 n, u32 a, u32 b, u32 c) {
  u32 r;
  __asm__ volatile("int $0x80" : "=a"(r) : "a"(n), "b"(a), "c"(b), "d"(c) : "memory");
  return r;
}
VM_INLINE u32 sys4(u32 n, u32 a, u32 b, u32 c, u32 d) {
  u32 r;
  __asm__ volatile("int $0x80" : "=a"(r) : "a"(n), "b"(a), "c"(b), "d"(c), "S"(d) : "memory");
  return r;
}
VM_INLINE u32 sys5(u32 n, u32 a, u32 b, u32 c, u32 d, u32 e) {
  u32 r;
  __asm__ volatile("int $0x80" : "=a"(r) : "a"(n), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e) : "memory");
  return r;
}
VM_INLINE u32 sys6(u32 n, u32 a, u32 b, u32 c, u32 d, u32 e, u32 f) {
  return rawSyscall6(n, a, b, c, d, e, f);
}

template <typename T>
VM_INLINE u32 ptrArg(T* p) { return (u32)(uptr)p; }

VM_INLINE u32 sysGettid() { return sys0(kSysGettid); }
VM_INLINE u32 sysGetpid() { return sys0(kSysGetpid); }
VM_INLINE u32 sysWrite(int fd, const void* buf, u32 n) { return sys3(kSysWrite, (u32)fd, ptrArg(buf), n); }
VM_INLINE u32 sysRead(int fd, void* buf, u32 n) { return sys3(kSysRead, (u32)fd, ptrArg(buf), n); }
VM_INLINE u32 sysOpen(const char* path, u32 flags, u32 mode) { return sys3(kSysOpen, ptrArg(path), flags, mode); }
VM_INLINE u32 sysClose(int fd) { return sys1(kSysClose, (u32)fd); }
VM_INLINE u32 sysMprotect(uptr addr, u32 len, u32 prot) { return sys3(kSysMprotect, (u32)addr, len, prot); }
VM_INLINE VM_NORETURN void sysExitGroup(int status) {
  sys1(kSysExitGroup, (u32)status);
  __builtin_unreachable();
}
VM_INLINE VM_NORETURN void sysExitThread(int status) {
  sys1(kSysExit, (u32)status);
  __builtin_unreachable();
}

// Host constants of the calls above.
enum : u32 {
  kProtNone = 0,
  kProtRead = 1,
  kProtWrite = 2,
  kProtExec = 4,
  kMapShared = 0x01,
  kMapPrivate = 0x02,
  kMapFixed = 0x10,
  kMapAnonymous = 0x20,
  kMapNoReserve = 0x4000,
  kMadvDontNeed = 4,
  kFutexWait = 0,
  kFutexWake = 1,
  kORdonly = 0,
  kOWronly = 1,
  kOCreat = 0x40,
  kOTrunc = 0x200,
};
