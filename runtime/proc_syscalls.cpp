#include "runtime/proc_syscalls.h"

#include "runtime/heap.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/mem_syscalls.h"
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
    return r;
  }
#if VELMORA_LIBRARY
  if (v->libcHooks) atforkChildHook();
#endif
  resetForkLocks(v);
  clearWorldStopInForkChild();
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

u32 sysPtrace(GuestCpuState* cpu) {
  u32 request = cpu->r[0];
  for (u32 passed : kPtracePassThrough)
    if (request == passed) return sys4(kX86Ptrace, cpu->r[0], cpu->r[1], cpu->r[2], cpu->r[3]);
  // The register requests need the tracee's guest state, which only a
  // tracee running this runtime has; they come with ptrace support.
  logPrintf(kUnsupported114, kUnsupportedPtrace);
  return kEnosys;
}
