#include "runtime/signals.h"

#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/mem_syscalls.h"
#include "runtime/rtlibc.h"
#include "runtime/runloop.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"

KernelSigaction savedFaultAction;
SignalActionTable* signalActionTable;
const s32 KeptSignalList[3] = {(s32)kSigSegv, (s32)kSigBus, -1};

namespace {

enum : u32 {
  kSysSigaltstack = 186,
  kHostAltStackSize = 0x101000,  // 1 MB and its guard page
  kHostAltStackGuard = 0x1000,
};

struct HostStack {
  u32 sp;
  s32 flags;
  u32 size;
};

// The host action of the runtime's handler.
void hostHandlerAction(KernelSigaction* a) {
  a->handler = (u32)(uptr)&hostSignalHandler;
  a->flags = kHostActionFlags;
  a->restorer = (u32)(uptr)&sigreturnRestorer;
  a->mask = ~0ull;
}

SignalActionTable* newSignalActionTable() {
  SignalActionTable* t = (SignalActionTable*)runtimeAlloc(sizeof(SignalActionTable));
  if (!t) fatalStop();
  rtMemset(t, 0, sizeof *t);
  return t;
}

// A fault that is not the runtime's own: the host's earlier SIGSEGV action
// takes it. Guest delivery of faults comes with the full signal emulation
// and goes before this step.
void faultNotOurs(int sig, HostSiginfo* info) {
  if (info->code > 0 && info->addr > 0xffff0000u) fatalStop();
  restoreSavedFaultAction();
  // A kernel fault repeats when the handler returns; a signal that a process
  // sent is raised again so that the restored action sees it.
  if (info->code <= 0) sys3(kSysTgkill, sysGetpid(), sysGettid(), (u32)sig);
}

}  // namespace

void saveFaultAction() {
  sys4(kSysRtSigaction, kSigSegv, 0, ptrArg(&savedFaultAction), 8);
}

void restoreSavedFaultAction() {
  sys4(kSysRtSigaction, kSigSegv, ptrArg(&savedFaultAction), 0, 8);
  sys4(kSysRtSigaction, kSigBus, ptrArg(&savedFaultAction), 0, 8);
}

void initSignalEmulation() {
  if (!signalActionTable) signalActionTable = newSignalActionTable();
  KernelSigaction action;
  hostHandlerAction(&action);
  for (u32 i = 0; KeptSignalList[i] != -1; i++) {
    u32 sig = (u32)KeptSignalList[i];
    KernelSigaction old;
    u32 r = sys4(kSysRtSigaction, sig, ptrArg(&action), ptrArg(&old), 8);
    if (isSyscallError(r)) fatalStop();
    if (sig == kSigSegv) savedFaultAction = old;
  }
}

SignalActionTable* threadSignalActions() {
  ThreadRecord* rec = currentThreadRecord();
  if (rec->signalActions) return rec->signalActions;
  if (!signalActionTable) signalActionTable = newSignalActionTable();
  SignalActionTable* t = signalActionTable;
  futexLock(&t->lock);
  t->refCount++;
  futexUnlock(&t->lock);
  rec->signalActions = t;
  return t;
}

void initThreadSignals(u64 initialBlockedMask) {
  ThreadRecord* rec = currentThreadRecord();
  u32 stack = allocThreadStack(kHostAltStackSize, kHostAltStackGuard);
  HostStack ss = {stack + kHostAltStackGuard, 0, kHostAltStackSize - kHostAltStackGuard};
  if (isSyscallError(sys2(kSysSigaltstack, ptrArg(&ss), 0))) {
    freeThreadStack(stack, kHostAltStackSize);
    rec->hostAltStack = 0;
  } else {
    rec->hostAltStack = stack;
    addRuntimeRange(stack, kHostAltStackSize);
  }
  rec->signalActions = nullptr;
  threadSignalActions();
  rec->blockedMask = withoutKillStop(initialBlockedMask);
  rec->signalPending = 0;
  rec->guestAltStack[0] = rec->guestAltStack[1] = rec->guestAltStack[2] = 0;
  rec->signalDepth = 0;
}

void freeThreadSignalState(ThreadRecord* rec) {
  if (rec->hostAltStack) {
    freeThreadStack(rec->hostAltStack, kHostAltStackSize);
    rec->hostAltStack = 0;
  }
  SignalActionTable* t = rec->signalActions;
  if (t) {
    futexLock(&t->lock);
    t->refCount--;
    futexUnlock(&t->lock);
    rec->signalActions = nullptr;
  }
}

extern "C" void hostSignalHandler(int sig, HostSiginfo* info, void* ucontext) {
  bool hasBlock = hasThreadBlock(nullptr);
  if (isKeptSignal((u32)sig)) {
    if (hasBlock) {
      ThreadRecord* rec = currentThreadRecord();
      if (rec->inGuardedCopy && info->code > 0) {
        // A fault inside a guarded copy: the interrupted mask comes back and
        // the copy resumes at its frame with -14.
        u64* mask = (u64*)((u8*)ucontext + kUcontextSigmaskOffset);
        sys4(kSysRtSigprocmask, kSigSetmask, ptrArg(mask), 0, 8);
        guardLongjmp(&rec->guardFrame, 1);
      }
    }
    faultNotOurs(sig, info);
    return;
  }
  // No other signal is intercepted before guest delivery exists.
}

void blockAllSignals(u64* oldMask) {
  u64 all = ~0ull;
  if (isSyscallError(sys4(kSysRtSigprocmask, kSigSetmask, ptrArg(&all), ptrArg(oldMask), 8))) fatalStop();
}

void restoreSignalMask(u64 mask) {
  if (isSyscallError(sys4(kSysRtSigprocmask, kSigSetmask, ptrArg(&mask), 0, 8))) fatalStop();
}

void refreshPendingFlag() {
  // Nothing is queued before guest delivery exists.
  currentThreadRecord()->signalPending = 0;
}

void deliverPendingSignals() {
  // No guest signal is queued before the signal emulation queues one.
}

void signalSelfIfPending(u32) {
  // Nothing can be pending before the signal emulation queues signals.
}
