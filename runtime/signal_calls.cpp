#include "runtime/signal_calls.h"

#include "runtime/guarded_copy.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/signals.h"
#include "runtime/syscall.h"
#include "runtime/syscall_dispatch.h"

namespace {

enum : u32 {
  kX86RtSigpending = 176,
  kX86RtSigtimedwait = 177,
  kX86RtSigsuspend = 179,
  kX86Getuid32 = 199,
  kX86RtSigqueueinfo = 178,
  kX86RtTgsigqueueinfo = 335,
  kEagain = (u32)-11,
  kEintr = (u32)-4,
  kDepthUnsupported = 2624,
};

// Steps shared by sigaction and rt_sigaction, on actions in the 20-byte
// layout. 0 or -22 (the caller writes the old action).
u32 changeAction(u32 sig, const KernelSigaction* newAction, KernelSigaction* oldAction) {
  if (sig < 1 || sig > 64 || (newAction && (sig == kSigKill || sig == kSigStop))) return kEinval;
  if (!newAction && !oldAction) return 0;
  SignalActionTable* t = threadSignalActions();
  futexLock(&t->lock);
  if (oldAction) *oldAction = t->actions[sig];
  if (newAction) {
    if (!isKeptSignal(sig)) {
      // The host follows at once, under the table's lock, so that the two
      // agree: the default and ignore actions as they are, a handler as the
      // runtime's handler.
      KernelSigaction host = {newAction->handler, 0, 0, 0};
      if (isGuestHandler(newAction->handler)) hostHandlerAction(&host, newAction->flags);
      if (isSyscallError(sys4(kSysRtSigaction, sig, ptrArg(&host), 0, 8))) {
        futexUnlock(&t->lock);
        fatalStop();
      }
    }
    t->actions[sig] = *newAction;
    t->actions[sig].mask = withoutKillStop(newAction->mask);
  }
  futexUnlock(&t->lock);
  if (newAction && (newAction->handler == kSigDfl || newAction->handler == kSigIgn)) {
    u64 saved;
    blockAllSignals(&saved);
    discardPendingSignal(threadSignalQueue(), sig);
    restoreSignalMask(saved);
    refreshPendingFlag();
  }
  return 0;
}

// Makes mask the blocked mask and the host mask (without SEGV and BUS);
// the host call's result.
u32 installBlockedMask(u64 mask) {
  ThreadRecord* rec = currentThreadRecord();
  u64 saved;
  blockAllSignals(&saved);
  rec->blockedMask = withoutKillStop(mask);
  refreshPendingFlag();
  u64 host = withoutKept(rec->blockedMask);
  return sys4(kSysRtSigprocmask, kSigSetmask, ptrArg(&host), 0, 8);
}

// sigprocmask over n 32-bit words of the sets.
u32 changeMask(u32 how, u32 setAddress, u32 oldAddress, u32 words) {
  if (setAddress && how != kSigBlock && how != kSigUnblock && how != kSigSetmask) return kEinval;
  u64 set = 0;
  if (setAddress && guardedCopy(&set, (const void*)(uptr)setAddress, words * 4)) return kEfault;
  ThreadRecord* rec = currentThreadRecord();
  u64 old = rec->blockedMask;
  if (oldAddress && guardedCopy((void*)(uptr)oldAddress, &old, words * 4)) return kEfault;
  if (!setAddress) return 0;
  u64 blocked;
  if (how == kSigBlock)
    blocked = sigsetOr(old, set, words);
  else if (how == kSigUnblock)
    blocked = sigsetAndNot(old, set, words);
  else
    blocked = set & sigsetWordMask(words);  // sigprocmask: signals above 32 unblocked
  return installBlockedMask(blocked);
}

u32 pendingSet(u32 address, u32 bytes) {
  u64 host = 0;
  u32 r = sys2(kX86RtSigpending, ptrArg(&host), 8);
  if (isSyscallError(r)) return r;
  ThreadRecord* rec = currentThreadRecord();
  u32 queued[2];
  copyPendingSet(threadSignalQueue(), 2, queued);
  u64 set = host | ((((u64)queued[1] << 32) | queued[0]) & rec->blockedMask);
  if (guardedCopy((void*)(uptr)address, &set, bytes)) return kEfault;
  return r;
}

// sigsuspend and rt_sigsuspend: the suspend mask is the blocked mask until
// a deliverable signal has come; that signal is queued again with the old
// mask, which its frame saves, and the call gives -4. The run loop then
// delivers it with the suspend mask still in force.
u32 suspendWithMask(u64 mask) {
  ThreadRecord* rec = currentThreadRecord();
  u64 hostSaved;
  blockAllSignals(&hostSaved);
  u64 before = rec->blockedMask;
  rec->blockedMask = withoutKillStop(mask);
  refreshPendingFlag();
  PendingSignalQueue* q = threadSignalQueue();
  u64 hostMask = withoutKept(rec->blockedMask);
  // Woken only by a stop request or a signal that stays queued (a blocked
  // fault signal sent by a process): wait again.
  while (!hasDeliverablePending(q, rec->blockedMask)) {
    u32 saved = setRunState(kRunBlockingCall);
    sys2(kX86RtSigsuspend, ptrArg(&hostMask), 8);
    setRunState(saved);
  }
  if (rec->signalDepth >= kMaxSignalDepth) {
    logPrintf(kUnsupported108, kDepthUnsupported);
    fatalStop();
  }
  HostSiginfo info;
  u32 sequence = 0;
  u32 sig = dequeuePendingSignal(q, rec->blockedMask, &info, nullptr, nullptr, &sequence);
  if (!sig) fatalStop();
  enqueuePendingSignal(q, &info, sequence, &before);
  refreshPendingFlag();
  restoreSignalMask(hostMask);
  return kEintr;
}

// Whether a signal sent to the calling thread itself is queued here rather
// than at the host: an unblocked signal with a guest handler.
bool queuedHere(u32 sig) {
  if (sig < 1 || sig > 64) return false;
  ThreadRecord* rec = currentThreadRecord();
  if (rec->blockedMask & sigBit(sig)) return false;
  SignalActionTable* t = threadSignalActions();
  futexLock(&t->lock);
  u32 handler = t->actions[sig].handler;
  futexUnlock(&t->lock);
  return isGuestHandler(handler);
}

// kill, tkill and tgkill addressed to the calling thread itself, with a
// guest handler for an unblocked signal: queued here, with the siginfo the
// kernel would give (SI_USER or SI_TKILL, the sender's pid and uid).
bool queueOwnSignal(u32 sig, u32 code) {
  if (!queuedHere(sig)) return false;
  HostSiginfo info;
  rtMemset(&info, 0, sizeof info);
  info.signo = (s32)sig;
  info.code = (s32)code;
  info.sender.pid = (s32)sysGetpid();
  info.sender.uid = sys0(kX86Getuid32);
  queueSignalOnSelf(&info, nullptr);
  return true;
}

// rt_sigqueueinfo and rt_tgsigqueueinfo: the siginfo that the guest gives
// (ARM and x86 share its layout) with the signal number put in. To the
// calling thread itself with a guest handler for an unblocked signal it is
// queued here, so that the handler sees SI_QUEUE and the value; otherwise
// the host queues it (a blocked real-time signal once per send, as the
// kernel keeps them). hostNumber and the arguments before the siginfo are
// the host call's.
u32 queueGuestSiginfo(u32 sig, u32 infoAddress, bool toSelf, u32 hostNumber, u32 a0, u32 a1) {
  HostSiginfo info;
  if (guardedCopy(&info, (const void*)(uptr)infoAddress, sizeof info)) return kEfault;
  info.signo = (s32)sig;
  if (toSelf && queuedHere(sig)) return queueSignalOnSelf(&info, nullptr) ? 0 : kEagain;
  if (hostNumber == kX86RtSigqueueinfo) return sys3(hostNumber, a0, sig, ptrArg(&info));
  return sys4(hostNumber, a0, a1, sig, ptrArg(&info));
}

}  // namespace

void setGuestBlockedMask(u64 mask) {
  if (isSyscallError(installBlockedMask(mask))) fatalStop();
}

void applyTemporarySignalMask(u64 mask) {
  ThreadRecord* rec = currentThreadRecord();
  u64 both = rec->blockedMask | mask;
  restoreSignalMask(withoutKept(both));
  rec->blockedMask = withoutKillStop(both);
  refreshPendingFlag();
  rec->blockedMask = withoutKillStop(mask);
  refreshPendingFlag();
  restoreSignalMask(withoutKept(mask));
}

u32 sysRtSigaction(GuestCpuState* cpu) {
  u32 sig = cpu->r[0], newAddress = cpu->r[1], oldAddress = cpu->r[2];
  if (cpu->r[3] != 8) return kEinval;
  KernelSigaction newAction, oldAction;
  if (newAddress && guardedCopy(&newAction, (const void*)(uptr)newAddress, sizeof newAction)) return kEfault;
  u32 r = changeAction(sig, newAddress ? &newAction : nullptr, oldAddress ? &oldAction : nullptr);
  if (r) return r;
  if (oldAddress && guardedCopy((void*)(uptr)oldAddress, &oldAction, sizeof oldAction)) return kEfault;
  return 0;
}

u32 sysSigaction(GuestCpuState* cpu) {
  u32 sig = cpu->r[0], newAddress = cpu->r[1], oldAddress = cpu->r[2];
  KernelSigaction newAction, oldAction;
  if (newAddress) {
    ArmOldSigaction a;
    if (guardedCopy(&a, (const void*)(uptr)newAddress, sizeof a)) return kEfault;
    newAction = {a.handler, a.flags, a.restorer, a.mask};
  }
  u32 r = changeAction(sig, newAddress ? &newAction : nullptr, oldAddress ? &oldAction : nullptr);
  if (r) return r;
  if (oldAddress) {
    ArmOldSigaction a = {oldAction.handler, (u32)oldAction.mask, oldAction.flags, oldAction.restorer};
    if (guardedCopy((void*)(uptr)oldAddress, &a, sizeof a)) return kEfault;
  }
  return 0;
}

u32 sysRtSigprocmask(GuestCpuState* cpu) {
  if (cpu->r[3] != 8) return kEinval;
  return changeMask(cpu->r[0], cpu->r[1], cpu->r[2], 2);
}

u32 sysSigprocmask(GuestCpuState* cpu) { return changeMask(cpu->r[0], cpu->r[1], cpu->r[2], 1); }

u32 sysSigpending(GuestCpuState* cpu) { return pendingSet(cpu->r[0], 4); }
u32 sysRtSigpending(GuestCpuState* cpu) { return pendingSet(cpu->r[0], 8); }

// The ARM kernel takes sigsuspend's mask from r2.
u32 sysSigsuspend(GuestCpuState* cpu) { return suspendWithMask(cpu->r[2]); }

u32 sysRtSigsuspend(GuestCpuState* cpu) {
  u32 words[2];
  if (guardedReadWord(cpu->r[0], &words[0]) || guardedReadWord(cpu->r[0] + 4, &words[1])) return kEfault;
  return suspendWithMask(((u64)words[1] << 32) | words[0]);
}

u32 sysRtSigtimedwait(GuestCpuState* cpu) {
  u64 set;
  if (guardedCopy(&set, (const void*)(uptr)cpu->r[0], 8)) return kEfault;
  set &= ~sigBit(kSigSegv);
  // A signal of the set that waits in this thread's own queue is taken
  // first: from the guest's view it is pending like those at the host.
  HostSiginfo info;
  u64 saved;
  blockAllSignals(&saved);
  u32 sig = takePendingSignalIn(threadSignalQueue(), set, &info);
  restoreSignalMask(saved);
  if (sig) {
    refreshPendingFlag();
    if (cpu->r[1] && guardedCopy((void*)(uptr)cpu->r[1], &info, sizeof info)) return kEfault;
    return sig;
  }
  ThreadRecord* rec = currentThreadRecord();
  u32 r;
  for (;;) {
    u32 old = setRunState(kRunBlockingCall);
    r = rawSyscall6(kX86RtSigtimedwait, ptrArg(&set), cpu->r[1], cpu->r[2], cpu->r[3], 0, 0);
    setRunState(old);
    if (r != kEintr) return r;
    // A signal of the set that the host handler queued meanwhile (one the
    // guest left unblocked) is the one the wait takes, as the kernel's
    // wait would.
    blockAllSignals(&saved);
    sig = takePendingSignalIn(threadSignalQueue(), set, &info);
    restoreSignalMask(saved);
    if (sig) {
      refreshPendingFlag();
      if (cpu->r[1] && guardedCopy((void*)(uptr)cpu->r[1], &info, sizeof info)) return kEfault;
      return sig;
    }
    if (!rec->suspendInterrupted) return r;
  }
}

u32 sysSigaltstack(GuestCpuState* cpu) {
  ThreadRecord* rec = currentThreadRecord();
  u32 newAddress = cpu->r[0], oldAddress = cpu->r[1];
  u32 sp = cpu->r[13];
  u32* cur = rec->guestAltStack;  // {sp, flags, size}
  bool onStack = cur[2] != 0 && cur[1] != kSsDisable && sp - cur[0] < cur[2];
  if (oldAddress) {
    GuestStackRecord old = {cur[0], 0, cur[2]};
    old.flags = (cur[2] == 0 || cur[1] == kSsDisable) ? (u32)kSsDisable : (onStack ? (u32)kSsOnstack : 0);
    if (guardedCopy((void*)(uptr)oldAddress, &old, sizeof old)) return kEfault;
  }
  if (!newAddress) return 0;
  GuestStackRecord n;
  if (guardedCopy(&n, (const void*)(uptr)newAddress, sizeof n)) return kEfault;
  if (onStack) return kEperm;
  if (n.flags == kSsDisable) {
    cur[1] = kSsDisable;
    return 0;
  }
  if (n.flags != 0 && n.flags != kSsOnstack) return kEinval;
  if (n.size < kMinSigStackSize) return kEnomem;
  cur[0] = n.sp;
  cur[1] = n.flags;
  cur[2] = n.size;
  return 0;
}

u32 sysKill(GuestCpuState* cpu) {
  u32 pid = cpu->r[0], sig = cpu->r[1];
  if (pid == sysGetpid() && queueOwnSignal(sig, kSiUser)) return 0;
  return sys2(kSysKill, pid, sig);
}

u32 sysTkill(GuestCpuState* cpu) {
  u32 tid = cpu->r[0], sig = cpu->r[1];
  if (tid == sysGettid() && queueOwnSignal(sig, kSiTkill)) return 0;
  return sys2(kSysTkill, tid, sig);
}

u32 sysTgkill(GuestCpuState* cpu) {
  u32 tgid = cpu->r[0], tid = cpu->r[1], sig = cpu->r[2];
  bool self = tid == sysGettid() && (tgid == sysGetpid() || tgid == 0xffffffffu);
  if (self && queueOwnSignal(sig, kSiTkill)) return 0;
  if (tgid == 0xffffffffu) return sys2(kSysTkill, tid, sig);
  return sys3(kSysTgkill, tgid, tid, sig);
}

u32 sysRtSigqueueinfo(GuestCpuState* cpu) {
  u32 pid = cpu->r[0], sig = cpu->r[1];
  return queueGuestSiginfo(sig, cpu->r[2], pid == sysGetpid(), kX86RtSigqueueinfo, pid, 0);
}

u32 sysRtTgsigqueueinfo(GuestCpuState* cpu) {
  u32 tgid = cpu->r[0], tid = cpu->r[1], sig = cpu->r[2];
  bool self = tgid == sysGetpid() && tid == sysGettid();
  return queueGuestSiginfo(sig, cpu->r[3], self, kX86RtTgsigqueueinfo, tgid, tid);
}

u32 sysSigreturn(GuestCpuState* cpu) { return returnFromSignalFrame(cpu, false); }
u32 sysRtSigreturn(GuestCpuState* cpu) { return returnFromSignalFrame(cpu, true); }
