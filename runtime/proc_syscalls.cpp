#include "runtime/proc_syscalls.h"

#include "runtime/heap.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/mem_syscalls.h"
#include "runtime/guarded_copy.h"
#include "runtime/rtlibc.h"
#include "runtime/signals.h"
#include "runtime/syscall.h"
#include "runtime/syscall_dispatch.h"
#include "runtime/syscall_hooks.h"
#include "runtime/threads.h"

namespace {

enum : u32 {
  kX86Ptrace = 26,
  kUnsupportedPtrace = 26,
  kPtracePeekdata = 2,
  kPtracePokedata = 5,
  kPtraceGetregs = 12,
  kPtraceSetregs = 13,
  kTraceeHeaderWords = 12,
  kTraceeListLimit = 65536,
  kEbusy = (u32)-16,
};

#if VELMORA_LIBRARY
const ForkVariant kLibraryFork = {VM_ARRAY_SIZE(lockSegments.seg0), true, true, setGuestTls};
#else
const ForkVariant kLibraryFork = {VM_ARRAY_SIZE(lockSegments.seg0), false, false, setGuestTls};
#endif

// ptrace requests that go to the host unchanged.
const u32 kPtracePassThrough[] = {
    0,       // TRACEME
    1,       // PEEKTEXT
    2,       // PEEKDATA
    4,       // POKETEXT
    5,       // POKEDATA
    7,       // CONT
    8,       // KILL
    16,      // ATTACH
    17,      // DETACH
    0x4200,  // SETOPTIONS
    0x4201,  // GETEVENTMSG
};

void takeForkLocks(const ForkVariant* v) {
  if (v->loaderLock) recursiveLock(loaderLock());
  for (u32 i = 0; i < v->systemLockCount; i++) futexLock(systemLock(i));
  rtLockAllLocks();
}

void releaseForkLocks(const ForkVariant* v) {
  rtUnlockAllLocks();
  for (u32 i = v->systemLockCount; i-- > 0;) futexUnlock(systemLock(i));
  if (v->loaderLock) recursiveUnlock(loaderLock());
}

void resetForkLocks(const ForkVariant* v) {
  rtResetAllLocks();
  for (u32 i = 0; i < v->systemLockCount; i++) lockInit(systemLock(i));
  if (v->loaderLock) recursiveLockInit(loaderLock());
}

}  // namespace

u32 emulateForkWith(const ForkVariant* v, u32 flags, u32 newSp, u32 parentTid, u32 tls, u32 childTid) {
  u32 savedRunState = setRunState(kRunBlockingCall);
  stopWorldForFork();
  takeForkLocks(v);
  // No handler may run between the clone and the child's new thread id in
  // its block (it would not recognise the block), nor while every lock is
  // held.
  u64 savedMask;
  blockAllSignals(&savedMask);
#if VELMORA_LIBRARY
  if (v->libcHooks) atforkPrepareHook();
#endif
  // No new stack: the child goes on with a copy of this one, like fork.
  u32 r = sys5(kSysClone, flags & ~kCloneSettls, 0, parentTid, 0, childTid);
  if (r != 0) {
#if VELMORA_LIBRARY
    if (v->libcHooks) atforkParentHook();
#endif
    releaseForkLocks(v);
    releaseWorldAfterFork();
    setRunState(savedRunState);
    restoreSignalMask(savedMask);
    return r;
  }
#if VELMORA_LIBRARY
  if (v->libcHooks) atforkChildHook();
#endif
  resetForkLocks(v);
  clearWorldStopInForkChild();
  clearPendingSignalsInForkChild();
  setRunState(savedRunState);
  ThreadBlock* self = currentThreadBlock();
  self->hostTid = sysGettid();
  // The other threads do not exist in the child; their blocks are left as
  // they are.
  forEachThread(forgetOtherThread, (void*)(uptr)self->hostTid);
  forEachThread(forkChildHook, nullptr);
  GuestCpuState* cpu = currentGuestState();
  if (newSp) cpu->r[13] = newSp;
  if (flags & kCloneSettls) v->setTls(tls);
  resetTranslationWorkersInForkChildHook();
  resetCodeCachePinsInForkChildHook();
  restoreSignalMask(savedMask);
  return 0;
}

u32 emulateFork(u32 flags, u32 newSp, u32 parentTid, u32 tls, u32 childTid) {
  return emulateForkWith(&kLibraryFork, flags, newSp, parentTid, tls, childTid);
}

u32 checkCloneTls(u32 flags, u32 tls) { return (flags & kCloneSettls) && tls == 0 ? (u32)kEinval : 0u; }

u32 cloneGuestThreadFrom(const GuestCpuState* caller, u32 flags, u32 newSp, u32 parentTid, u32 tls, u32 childTid) {
  ThreadStartBlock* start = (ThreadStartBlock*)runtimeAlloc(sizeof(ThreadStartBlock));
  if (!start) fatalStop();
  rtMemset(start, 0, sizeof *start);
  start->hostTls = 0;
  ThreadBlock* block = newThreadBlock(false);
  start->threadBlock = block;
  rtMemcpy(&start->startState, caller, sizeof(GuestCpuState));
  start->startState.r[0] = 0;
  if (newSp) start->startState.r[13] = newSp;
  if (flags & kCloneSettls) start->startState.tls = tls;
  start->startState.exitValue = 0;
  // The guest brings its own stack; the host stack is the runtime's and is
  // freed by the dead-thread sweep.
  ThreadRecord* rec = &block->rec;
  rec->guestStackBase = 0;
  rec->guestStackSize = 0;
  u32 stack = allocThreadStack(kGuestThreadHostStack, kGuestThreadHostGuard);
  rec->hostStackBase = stack;
  rec->hostStackSize = kGuestThreadHostStack;
  addRuntimeRange(stack, kGuestThreadHostStack);
  u32 top = stack + kGuestThreadHostStack - 4;
  *(ThreadStartBlock**)(uptr)top = start;
  u64 oldMask;
  blockAllSignals(&oldMask);
  start->signalMask = oldMask;
  u32 r = (u32)cloneGuestThread(flags & ~kCloneSettls, top, parentTid, 0, childTid);
  restoreSignalMask(oldMask);
  if (isSyscallError(r)) {
    // Nothing started: give back what the thread would have owned.
    freeThreadStack(stack, kGuestThreadHostStack);
    freeThreadBlockPages(block);
    runtimeFree(start);
  }
  return r;
}

u32 sysClone(GuestCpuState* cpu) {
  u32 flags = cpu->r[0], sp = cpu->r[1], ptid = cpu->r[2], tls = cpu->r[3], ctid = cpu->r[4];
  u32 refused = checkCloneTls(flags, tls);
  if (refused) return refused;
  if (!(flags & kCloneVm)) return emulateFork(flags, sp, ptid, tls, ctid);
  return cloneGuestThreadFrom(cpu, flags, sp, ptid, tls, ctid);
}

u32 sysFork(GuestCpuState*) { return emulateFork(kSigchld, 0, 0, 0, 0); }

u32 sysExit(GuestCpuState* cpu) {
  onGuestProcessExitHook();
  // Only the calling thread ends; its block and stacks wait for the sweep.
  return blockingHostCall(kSysExit, cpu->r[0]);
}

u32 sysExitGroup(GuestCpuState* cpu) {
  onGuestProcessExitHook();
  return blockingHostCall(kSysExitGroup, cpu->r[0]);
}

// The marker text by which a tracer recognises a tracee that runs this
// runtime at the same addresses.
extern "C" const char velmoraTraceMarker[16] __attribute__((used, aligned(4))) = "_lib_velmora_so";

namespace {

bool peekTracee(u32 pid, u32 address, u32* word) {
  return sys4(kX86Ptrace, kPtracePeekdata, pid, address, ptrArg(word)) == 0;
}

bool peekTraceeWords(u32 pid, u32 address, u32* words, u32 count) {
  for (u32 i = 0; i < count; i++)
    if (!peekTracee(pid, address + 4 * i, &words[i])) return false;
  return true;
}

// The CPSR of a guest state as GETREGS reports it.
u32 traceeCpsr(const GuestCpuState* s) {
  u32 cpsr = 0x10;  // user mode
  cpsr |= (u32)(s->n & 1) << 31 | (u32)(s->z & 1) << 30 | (u32)(s->c & 1) << 29 | (u32)(s->v & 1) << 28;
  cpsr |= (s->q & 1) << 27;
  for (u32 i = 0; i < 4; i++) cpsr |= (u32)(s->ge[i] & 1) << (16 + i);
  cpsr |= (u32)(s->bigEndianData & 1) << 9;
  return cpsr;
}

}  // namespace

u32 traceeRunsTranslator(u32 tid, u32* buffer) {
  u32 marker[4];
  if (!peekTraceeWords(tid, (u32)(uptr)velmoraTraceMarker, marker, 4)) return 0;
  if (rtMemcmp(marker, velmoraTraceMarker, sizeof marker) != 0) return 0;
  u32 sentinel = (u32)(uptr)&threadListSentinel;
  if (!peekTraceeWords(tid, sentinel, buffer, kTraceeHeaderWords)) return 0;
  // A list that does not come back to its sentinel is not followed forever.
  for (u32 steps = 0; steps < kTraceeListLimit; steps++) {
    u32 next = buffer[TB_OFF(listNext) / 4];
    if (next == sentinel || next == 0) return 0;
    if (!peekTraceeWords(tid, next, buffer, kTraceeHeaderWords)) return 0;
    if (buffer[TB_OFF(hostTid) / 4] == tid) return 1;
  }
  return 0;
}

u32 sysPtrace(GuestCpuState* cpu) {
  u32 request = cpu->r[0], pid = cpu->r[1], data = cpu->r[3];
  for (u32 passed : kPtracePassThrough)
    if (request == passed) return sys4(kX86Ptrace, cpu->r[0], cpu->r[1], cpu->r[2], cpu->r[3]);
  if (request == kPtraceGetregs || request == kPtraceSetregs) {
    u32 header[kTraceeHeaderWords];
    if (!traceeRunsTranslator(pid, header)) return kEbusy;
    u32 state = header[TB_OFF(guestState) / 4];
    if (request == kPtraceGetregs) {
      GuestCpuState s;
      if (!peekTraceeWords(pid, state, (u32*)&s, sizeof s / 4)) return kEbusy;
      u32 regs[18];
      for (u32 i = 0; i < 16; i++) regs[i] = s.r[i];
      regs[16] = traceeCpsr(&s);
      regs[17] = s.r[0];
      return guardedCopy((void*)(uptr)data, regs, sizeof regs) ? (u32)kEfault : 0u;
    }
    u32 regs[16];
    if (guardedCopy(regs, (const void*)(uptr)data, sizeof regs)) return kEfault;
    for (u32 i = 0; i < 16; i++)
      if (sys4(kX86Ptrace, kPtracePokedata, pid, state + 4 * i, regs[i]) != 0) return kEbusy;
    return 0;
  }
  logPrintf(kUnsupported114, kUnsupportedPtrace);
  return kEnosys;
}
