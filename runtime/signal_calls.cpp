#include "runtime/signal_calls.h"

#include "runtime/guarded_copy.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/signals.h"
#include "runtime/syscall.h"
#include "runtime/syscall_dispatch.h"

namespace {

enum : u32 {
  kX86Sigsuspend = 72,
  kX86RtSigpending = 176,
  kX86RtSigtimedwait = 177,
  kX86RtSigsuspend = 179,
};

// Steps shared by sigaction and rt_sigaction, on actions in the 20-byte
// layout. 0, -22 or -14 (old written by the caller).
u32 changeAction(u32 sig, const KernelSigaction* newAction, KernelSigaction* oldAction) {
  if (sig < 1 || sig > 64 || (newAction && (sig == kSigKill || sig == kSigStop))) return kEinval;
  if (!newAction && !oldAction) return 0;
  SignalActionTable* t = threadSignalActions();
  futexLock(&t->lock);
  if (oldAction) *oldAction = t->actions[sig];
  if (newAction) {
    if (!isKeptSignal(sig) && (newAction->handler == kSigDfl || newAction->handler == kSigIgn)) {
      // The host follows a default or ignore action at once. A handler is
      // only recorded: the host action that delivers it to the guest comes
      // with guest delivery.
      KernelSigaction host = {newAction->handler, 0, 0, 0};
      if (isSyscallError(sys4(kSysRtSigaction, sig, ptrArg(&host), 0, 8))) {
        futexUnlock(&t->lock);
        fatalStop();
      }
    }
    t->actions[sig] = *newAction;
    t->actions[sig].mask = withoutKillStop(newAction->mask);
  }
  futexUnlock(&t->lock);
  return 0;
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
    blocked = old | set;
  else if (how == kSigUnblock)
    blocked = old & ~set;
  else
    blocked = words == 1 ? (set & 0xffffffffull) : set;
  rec->blockedMask = withoutKillStop(blocked);
  refreshPendingFlag();
  u64 hostSet = how == kSigUnblock ? set : withoutKept(set);
  return sys4(kSysRtSigprocmask, how, ptrArg(&hostSet), 0, 8);
}

u32 pendingSet(u32 address, u32 bytes) {
  u64 set = 0;
  u32 r = sys2(kX86RtSigpending, ptrArg(&set), 8);
  if (isSyscallError(r)) return r;
  // Guest signals queued by the runtime join here once delivery exists.
  if (guardedCopy((void*)(uptr)address, &set, bytes)) return kEfault;
  return r;
}

// sigsuspend and rt_sigsuspend: the guest mask is the suspend mask while the
// host waits.
u32 suspendWith(u64 mask, u32 x86Number, u32 a0, u32 a1, u32 a2) {
  ThreadRecord* rec = currentThreadRecord();
  u64 saved = rec->blockedMask;
  rec->blockedMask = withoutKillStop(mask);
  refreshPendingFlag();
  u32 r = blockingHostCall(x86Number, a0, a1, a2);
  rec->blockedMask = saved;
  refreshPendingFlag();
  return r;
}

}  // namespace

void setGuestBlockedMask(u64 mask) {
  currentThreadRecord()->blockedMask = withoutKillStop(mask);
  refreshPendingFlag();
  restoreSignalMask(withoutKept(mask));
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

u32 sysSigsuspend(GuestCpuState* cpu) {
  // The ARM kernel takes the mask from r2.
  return suspendWith(cpu->r[2], kX86Sigsuspend, cpu->r[0], cpu->r[1], (u32)withoutKept(cpu->r[2]));
}

u32 sysRtSigsuspend(GuestCpuState* cpu) {
  u32 words[2];
  if (guardedReadWord(cpu->r[0], &words[0]) || guardedReadWord(cpu->r[0] + 4, &words[1])) return kEfault;
  u64 mask = ((u64)words[1] << 32) | words[0];
  u64 hostMask = withoutKept(mask);
  return suspendWith(mask, kX86RtSigsuspend, ptrArg(&hostMask), cpu->r[1], 0);
}

u32 sysRtSigtimedwait(GuestCpuState* cpu) {
  u64 set;
  if (guardedCopy(&set, (const void*)(uptr)cpu->r[0], 8)) return kEfault;
  set &= ~sigBit(kSigSegv);
  return blockingHostCall(kX86RtSigtimedwait, ptrArg(&set), cpu->r[1], cpu->r[2], cpu->r[3], 0, 0);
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

u32 sysKill(GuestCpuState* cpu) { return sys2(kSysKill, cpu->r[0], cpu->r[1]); }
u32 sysTkill(GuestCpuState* cpu) { return sys2(kSysTkill, cpu->r[0], cpu->r[1]); }
u32 sysTgkill(GuestCpuState* cpu) {
  if (cpu->r[0] == 0xffffffffu) return sys2(kSysTkill, cpu->r[1], cpu->r[2]);
  return sys3(kSysTgkill, cpu->r[0], cpu->r[1], cpu->r[2]);
}

// No guest frame exists before guest delivery: there is nothing to return
// from.
u32 sysSigreturn(GuestCpuState*) { return kEnosys; }
u32 sysRtSigreturn(GuestCpuState*) { return kEnosys; }
