#include "runtime/signals.h"


#include "runtime/bridge_hooks.h"
#include "runtime/fpscr.h"
#include "runtime/guarded_copy.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/mem_syscalls.h"
#include "runtime/pc_sets.h"
#include "runtime/random.h"
#include "runtime/rtlibc.h"
#include "runtime/runloop.h"
#include "runtime/signal_frames.h"
#include "runtime/startup.h"
#include "runtime/stop_world.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"
#include "runtime/translated_code.h"
#include "runtime/threads.h"

KernelSigaction savedFaultAction;
SignalActionTable* signalActionTable;
u32 internalSignalToken;
const s32 KeptSignalList[3] = {(s32)kSigSegv, (s32)kSigBus, -1};

// The guarded word probe's one faulting load and its recovery point
// (guest_probe.S).
extern "C" {
extern const char probeGuestWordFaultAddress[];
extern const char probeGuestWordRecoveryAddress[];
}
#if !VELMORA_STANDALONE
const char* committedCachePath;
NativeSignalTable nativeSignalTable;
#endif

extern "C" {
// Switches ESP to sp and calls fn, which must not return.
VM_NORETURN void switchStackAndRun(u32 sp, void (*fn)());
// Returns through a copy of the x86 kernel's rt frame: ESP just past its
// return-address word, then rt_sigreturn.
VM_NORETURN void returnThroughHostFrame(X86RtSigframe* frame);
}

namespace {

enum : u32 {
  kSysSigaltstack = 186,
  kSysSchedYield = 158,
  kHostAltStackSize = 0x101000,  // 1 MB and its guard page
  kHostAltStackGuard = 0x1000,
  kSlotAreaBytes = (u32)offsetof(ThreadRuntimeArea, currentInsnAddr),
  kHostFpAreaBytes = kX86FpstateSize + 15,
  kAboveKernelHelpers = 0xffff0000u,
  kSsDisable = 2,
  kSlotFree = 0,
  kSlotInUse = 1,
  kSlotReturned = 2,
  kNotedNoBlock = 7,
};

// The host's MXCSR back once a guest run's is saved: the one the thread
// keeps, or the default.
void restoreHostMxcsr(const ThreadRuntimeArea* area) {
  loadHostMxcsr(area->hostMxcsr ? area->hostMxcsr : (u32)kMxMasks);
}
static_assert(kSlotAreaBytes == 896, "the saved part of the runtime area");

// The slot of every delivery made at the top of the run loop: a constant
// word holding 3, so that a sigreturn that finds it knows that no host
// context waits to be restored.
const u32 runLoopSlotWord = 3;
VM_INLINE SavedContextSlot* runLoopSlot() { return (SavedContextSlot*)(uptr)&runLoopSlotWord; }
VM_INLINE bool isRunLoopSlot(const SavedContextSlot* s) { return s == nullptr || s == runLoopSlot(); }

struct HostStack {
  u32 sp;
  s32 flags;
  u32 size;
};

SignalActionTable* newSignalActionTable() {
  SignalActionTable* t = (SignalActionTable*)runtimeAlloc(sizeof(SignalActionTable));
  if (!t) fatalStop();
  rtMemset(t, 0, sizeof *t);
  return t;
}

u32 readRandomToken() {
  u32 v = 0;
  if (!readRandomBytes((u8*)&v, sizeof v) || v == 0) {
    u32 lo, hi;
    __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
    v = lo ^ (hi << 16) ^ (sysGetpid() * 0x9E3779B9u);
  }
  return v ? v : 0x5ee0c0de;
}

// Signals whose default action is not to end the process: SIGCHLD, SIGCONT,
// the stop signals, SIGURG and SIGWINCH.
bool defaultActionEndsProcess(u32 sig) {
  switch (sig) {
    case 17: case 18: case 19: case 20: case 21: case 22: case 23: case 28:
      return false;
    default:
      return true;
  }
}

// The pending flag with every host signal already blocked.
void refreshPendingFlagBlocked(ThreadRecord* rec) {
  if (rec->signalDepth >= kMaxSignalDepth) {
    rec->signalPending = 0;
    return;
  }
  rec->signalPending = hasDeliverablePending(rec->pendingQueue, rec->blockedMask) ? 1 : 0;
}

PendingSignalQueue* queueOf(ThreadRecord* rec) {
  if (!rec->pendingQueue) {
    rec->pendingQueue = newPendingSignalQueue();
    if (!rec->pendingQueue) fatalStop();
  }
  return rec->pendingQueue;
}

bool enqueueBlocked(ThreadRecord* rec, const HostSiginfo* info, const u64* mask) {
  bool queued = enqueuePendingSignal(queueOf(rec), info, nextPendingSequence(), mask);
  refreshPendingFlagBlocked(rec);
  return queued;
}

KernelSigaction guestAction(u32 sig) {
  SignalActionTable* t = threadSignalActions();
  futexLock(&t->lock);
  KernelSigaction a = t->actions[sig];
  futexUnlock(&t->lock);
  return a;
}

// ---------------------------------------------------------------------------
// Nesting levels left without sigreturn.

bool levelAbandoned(const SignalLevel* level, u32 sp, const ThreadRecord* rec) {
  const u32* alt = rec->guestAltStack;
  bool spOnAlt = alt[2] != 0 && alt[1] != kSsDisable && sp - alt[0] < alt[2];
  if (level->onAltStack) return spOnAlt ? sp > level->frameStart : true;
  if (spOnAlt) return false;  // a later handler runs on the alternate stack
  return sp > level->frameStart;
}

// Pops the innermost levels whose handlers can no longer be running: the
// guest's stack pointer has moved above their frames (a handler left by
// siglongjmp never returns through sigreturn). A level delivered from the
// host handler also drops the host context it interrupted: the guest goes
// on in the run loop outside it, with reason (0 at the top of the run loop,
// 1 for a system call not yet dispatched). That long jump is only taken
// (mayUnwind) from the run loop that the nested delivery started, before a
// new nested delivery is prepared.
void pruneAbandonedLevels(ThreadBlock* b, bool mayUnwind, u32 reason) {
  ThreadRecord* rec = &b->rec;
  PendingSignalQueue* q = queueOf(rec);
  u32 sp = b->cpu.r[13];
  while (rec->signalDepth > 0) {
    u32 d = rec->signalDepth - 1;
    SignalLevel* level = &q->levels[d];
    if (!levelAbandoned(level, sp, rec)) return;
    SavedContextSlot* slot = rec->savedContextStack[d];
    if (isRunLoopSlot(slot)) {
      rec->signalDepth = d;
      refreshPendingFlagBlocked(rec);
      continue;
    }
    if (!mayUnwind || !isRunLoopSlot(rec->currentContext) || !rec->runFrame ||
        rec->runFrame->previous != level->outerFrame || !level->outerFrame)
      return;
    slot->state = kSlotFree;
    rec->signalDepth = d;
    refreshPendingFlagBlocked(rec);
    RunFrame* outer = level->outerFrame;
    rec->runFrame = outer;
    restoreHostStack(outer);
    b->runState = kRunInRuntime;
    restoreSignalMask(withoutKept(rec->blockedMask));
    runLoopLongjmp(outer, reason);
  }
}

// ---------------------------------------------------------------------------
// The host handler's paths.

// The host registers of a context, as the GuestStateMap reads them (no
// MXCSR: only a synchronous fault takes it).
void hostRegistersOf(const X86Sigcontext& m, HostRegisterState* regs) {
  const u32 gprs[8] = {m.eax, m.ecx, m.edx, m.ebx, m.esp, m.ebp, m.esi, m.edi};
  rtMemcpy(regs->gpr, gprs, sizeof gprs);
  regs->eflags = m.eflags;
  regs->xmm = m.fpstate ? (const u8*)(uptr)(m.fpstate + kX86FpstateXmmOffset) : nullptr;
  regs->mxcsr = nullptr;
}

// A synchronous fault of guest code: the guest pc of the faulting
// instruction, the signal queued, and the run loop delivers it.
VM_NORETURN void deliverNested(ThreadBlock* b, u32 noted, X86Ucontext* uc, const GuestCpuState* resumeState);

VM_NORETURN void deliverSynchronous(ThreadBlock* b, u32 noted, const HostSiginfo* info, X86Ucontext* uc,
                                    bool isNew) {
  GuestCpuState* s = &b->cpu;
  ThreadRuntimeArea* area = &b->area;
  if (noted == kRunTranslated) {
    // What translated code resumes with, should the guest state not be
    // exact here.
    GuestCpuState* unitState = (GuestCpuState*)runtimeAlloc(sizeof(GuestCpuState));
    if (unitState) rtMemcpy(unitState, s, sizeof(GuestCpuState));
    // The faulting instruction's guest pc from the block's pc map; ESP held
    // the guest sp unless translated code had saved it; the guest registers
    // and flags that the unit keeps in host registers from its
    // GuestStateMap, so that the frame shows the state before the faulting
    // instruction and a repairing handler resumes exactly.
    translatedCode.mapHostPcToGuestPc(uc->mc.eip);
    if (!area->guestSpSaved) s->r[13] = uc->mc.esp;
    HostRegisterState regs;
    const X86Sigcontext& m = uc->mc;
    hostRegistersOf(m, &regs);
    // The guest's MXCSR: the fault's, unless the unit runs with a fixed one
    // (then the guest's is in the image already).
    regs.mxcsr = m.fpstate ? (const u32*)(uptr)(m.fpstate + kX86FpstateMxcsrOffset) : nullptr;
    restoreHostMxcsr(area);
    u32 rebuilt = translatedCode.rebuildGuestStateAtHostPc(m.eip, &regs);
    if (rebuilt == kGuestStateNoMap && regs.mxcsr) s->mxcsrImage = *regs.mxcsr;
    if (rebuilt == kGuestStateInexact && unitState) {
      // Where the unit's map does not give the place of every guest value
      // there, the handler runs nested, shown what could be rebuilt, and
      // the unit itself resumes at the faulting instruction with its own
      // registers when the handler returns (the registers of the frame
      // whose places are known go to them; other changes are not taken).
      if (isNew) enqueueBlocked(&b->rec, info, nullptr);
      deliverNested(b, noted, uc, unitState);
    }
    runtimeFree(unitState);
  } else if (noted == kRunInterpreting) {
    // The instruction being interpreted, or the one being fetched when the
    // fetch itself faulted.
    u32 pc = area->currentInsnAddr;
    if (info->addr - s->r[15] < 4 && s->r[15] != pc) pc = s->r[15];
    s->r[15] = pc;
    s->pcSplit = 1;
    addFaultPc(pc);
    packFlags(s);
    // The run's floating-point control and flags, and the host's own.
    if (uc->mc.fpstate) s->mxcsrImage = *(const u32*)(uptr)(uc->mc.fpstate + kX86FpstateMxcsrOffset);
    restoreHostMxcsr(area);
  } else {
    fatalStop();
  }
  if (isNew) enqueueBlocked(&b->rec, info, nullptr);
  b->runState = kRunInRuntime;
  if (!b->rec.runFrame) fatalStop();
  restoreSignalMask(uc->sigmask);
  returnToRunLoop(kExitContinue);
}

// An asynchronous signal while the thread is in translated code, host code
// or a blocking call: the guest handler runs at once in a nested run loop
// on the interrupted stack.
// resumeState, when not null, is the guest state that translated code
// resumes with, the GuestCpuState itself that of the frame.
VM_NORETURN void deliverNested(ThreadBlock* b, u32 noted, X86Ucontext* uc, const GuestCpuState* resumeState) {
  ThreadRecord* rec = &b->rec;
  ThreadRuntimeArea* area = &b->area;
  u32 esp;
  if (noted == kRunTranslated) {
    // The indirect-branch lookup starts again when the handler returns: the
    // caches it was reading may have changed meanwhile.
    if (translatedCode.inLookupStub(uc->mc.eip)) uc->mc.eip = translatedCode.lookupStubStartFor(uc->mc.eip);
    esp = area->onHostStack ? uc->mc.esp : area->hostStack;
    if (!area->guestSpSaved && !resumeState) b->cpu.r[13] = uc->mc.esp;
    translatedCode.suspendBlockAtPc(uc->mc.eip, 1);
  } else {
    esp = uc->mc.esp;
  }
  esp &= ~15u;
  SavedContextSlot* slot = nullptr;
  for (SavedContextSlot& s : rec->savedContexts)
    if (s.state == kSlotFree) {
      slot = &s;
      break;
    }
  if (!slot) fatalStop();
  if (!slot->runtimeAreaCopy) slot->runtimeAreaCopy = runtimeAlloc(kSlotAreaBytes);
  if (!slot->hostFrameCopy) slot->hostFrameCopy = runtimeAlloc(sizeof(X86RtSigframe));
  if (!slot->guestStateCopy) slot->guestStateCopy = runtimeAlloc(sizeof(GuestCpuState));
  if (uc->mc.fpstate && !slot->hostFpState) slot->hostFpState = runtimeAlloc(kHostFpAreaBytes);
  if (!slot->runtimeAreaCopy || !slot->hostFrameCopy || !slot->guestStateCopy ||
      (uc->mc.fpstate && !slot->hostFpState))
    fatalStop();
  X86RtSigframe* copy = (X86RtSigframe*)slot->hostFrameCopy;
  rtMemcpy(copy, (const u8*)uc - offsetof(X86RtSigframe, uc), sizeof *copy);
  copy->pinfo = (u32)(uptr)&copy->info;
  copy->puc = (u32)(uptr)&copy->uc;
  if (uc->mc.fpstate) {
    // The FXSAVE part (112 bytes in) must be 16-byte aligned. Only the
    // legacy state is kept: the extended-state marker is cleared so that
    // the kernel restores the FXSAVE image alone.
    u32 p = (u32)(uptr)slot->hostFpState;
    while ((p + kX86FpstateFxsaveOffset) & 15) p++;
    rtMemcpy((void*)(uptr)p, (const void*)(uptr)uc->mc.fpstate, kX86FpstateSize);
    *(u32*)(uptr)(p + kX86FpstateMagic1Offset) = 0;
    copy->uc.mc.fpstate = p;
  } else {
    copy->uc.mc.fpstate = 0;
  }
  rtMemcpy(slot->guestStateCopy, resumeState ? resumeState : &b->cpu, sizeof(GuestCpuState));
  if (resumeState) runtimeFree((void*)resumeState);
  rtMemcpy(slot->runtimeAreaCopy, area, kSlotAreaBytes);
  // The frame shows the running guest pc and the guest registers from their
  // places in the unit; the copy above keeps what translated code resumes
  // with.
  if (noted == kRunTranslated && !resumeState) {
    translatedCode.mapHostPcToGuestPc(uc->mc.eip);
    HostRegisterState regs;
    hostRegistersOf(uc->mc, &regs);
    translatedCode.rebuildGuestRegistersAtHostPc(uc->mc.eip, &regs);
  }
  slot->runState = noted;
  slot->state = kSlotInUse;
  rec->currentContext = slot;
  b->runState = kRunInRuntime;
  switchStackAndRun(esp, runGuestSignalHandler);
}

// Whether a signal that interrupts the blocking call number may run its
// handler at once: the waits that handle signals themselves are excluded.
bool callTakesNestedDelivery(u32 number) {
  return isBlockingSyscall(number) && number != 72 && number != 179 && number != 177;
}

void generalPath(u32 sig, const HostSiginfo* info, X86Ucontext* uc, ThreadBlock* b, u32 noted, bool isNew) {
  if (!b) {
    // A host thread without a block: attach it; it keeps the new segment.
#if VELMORA_STANDALONE
    noted = attachHostThreadStandalone();
#else
    noted = attachHostThread();
#endif
    u32 selector;
    if (!hasThreadBlock(&selector)) fatalStop();
    b = currentThreadBlock();
    uc->mc.fs = selector;
    b->rec.blockedMask = withoutKillStop(uc->sigmask);
  }
  if (!b->guestState) return;  // a runtime-internal thread runs no guest code
  ThreadRecord* rec = &b->rec;
  bool sync = isAsyncSignal(info) == 0;
  if (sync) {
    if (noted == kRunInterpreting || noted == kRunTranslated) pruneAbandonedLevels(b, false, kExitContinue);
    if (rec->signalDepth >= kMaxSignalDepth || (rec->blockedMask & sigBit(sig))) {
      // Blocked, or five handlers run already: the fault cannot wait in the
      // queue (it would only repeat), so it ends the process as an
      // unhandled one does.
      restoreSavedFaultAction();
      if (!isKeptSignal(sig)) terminateBySignal(sig);
      return;
    }
    deliverSynchronous(b, noted, info, uc, isNew);
  }
  if (isNew) enqueueBlocked(rec, info, nullptr);
  if (rec->signalDepth >= kMaxSignalDepth) return;
  bool nested = noted == kRunTranslated || noted == kRunHostCode ||
                (noted == kRunBlockingCall && callTakesNestedDelivery(b->cpu.exitValue));
  if (!nested || !hasDeliverablePending(rec->pendingQueue, rec->blockedMask)) return;
  deliverNested(b, noted, uc, nullptr);
}

enum FaultOutcome { kFaultDone, kFaultGeneralNew, kFaultGeneralNotNew };

FaultOutcome faultPath(u32 sig, HostSiginfo* info, X86Ucontext* uc, ThreadBlock* b, u32 noted) {
  s32 code = info->code;
  // 1. The translator's guarded word probe.
  if (sig == kSigSegv && uc->mc.eip == (u32)(uptr)probeGuestWordFaultAddress) {
    uc->mc.eip = (u32)(uptr)probeGuestWordRecoveryAddress;
    return kFaultDone;
  }
  // 2. A guarded copy resumes at its frame and gives -14.
  if (b && b->rec.inGuardedCopy && code > 0) {
    restoreSignalMask(uc->sigmask);
    guardLongjmp(&b->rec.guardFrame, 1);
  }
  // 3. The runtime's own wake-up and stop requests. Anyone may queue a
  // SIGSEGV that claims to come from this process; only the token that the
  // runtime alone knows makes it internal. Anything else is an ordinary
  // guest signal.
  if (b && code == (s32)kSiQueue && (u32)info->sender.pid == sysGetpid() &&
      info->sender.uid == internalSignalToken) {
    u32 value = info->sender.value;
    if (value == kInternalWake) return b->rec.signalPending ? kFaultGeneralNotNew : kFaultDone;
    if (value == kInternalStop) {
      handleSuspendRequest(kInternalStop, noted, uc->mc.eip);
      // A lookup interrupted by a stop starts again: caches and blocks may
      // have been changed while the thread was stopped.
      if (noted == kRunTranslated && translatedCode.inLookupStub(uc->mc.eip)) uc->mc.eip = translatedCode.lookupStubStartFor(uc->mc.eip);
      b->rec.suspendInterrupted = 1;
      return kFaultDone;
    }
    fatalStop();
  }
#if !VELMORA_STANDALONE
  // 4. Host code that branched into ARM code of the guest library region
  // runs the guest function through a thunk.
  u32 base = GuestLibraryRegion.base;
  if (base != 0 && uc->mc.eip - base < GuestLibraryRegion.size) {
    u32 thunk = wrapGuestFunctionHook(uc->mc.eip, 4);
    if (thunk) {
      uc->mc.eip = thunk;
      return kFaultDone;
    }
  }
  // 5. A handler that host code registered.
  futexLock(&nativeSignalTable.lock);
  KernelSigaction native = nativeSignalTable.actions[sig];
  futexUnlock(&nativeSignalTable.lock);
  if (isGuestHandler(native.handler)) {
    if (native.flags & kSaSiginfo) {
      ((void (*)(int, HostSiginfo*, void*))(uptr)native.handler)((int)sig, info, uc);
    } else {
      // Called the way the x86 kernel calls a handler without SA_SIGINFO:
      // the signal number and the register context by value.
      struct ByValue {
        X86Sigcontext mc;
      } regs;
      regs.mc = uc->mc;
      ((void (*)(int, ByValue))(uptr)native.handler)((int)sig, regs);
      uc->mc = regs.mc;
    }
    return kFaultDone;
  }
#endif
  // 6. Sent by a process (or a forged internal signal).
  if (code <= 0) return kFaultGeneralNew;
  // 7. A fault of guest code that the guest handles.
  if (b && b->guestState && isAsyncSignal(info) == 0 && (noted == kRunTranslated || noted == kRunInterpreting)) {
    KernelSigaction a = guestAction(sig);
    if (isGuestHandler(a.handler) && !(b->rec.blockedMask & sigBit(sig))) return kFaultGeneralNew;
  }
  // 8. Not ours and not the guest's: it repeats under the action that was
  // in force before start-up.
  if (info->addr > kAboveKernelHelpers) fatalStop();
  restoreSavedFaultAction();
#if !VELMORA_STANDALONE
  if (committedCachePath && committedCachePath[0]) sys1(kSysUnlink, ptrArg(committedCachePath));
#endif
  return kFaultDone;
}

// ---------------------------------------------------------------------------
// Restoring the host context of a nested delivery.

VM_NORETURN void restoreInterruptedHost(ThreadBlock* b, SavedContextSlot* slot) {
  ThreadRecord* rec = &b->rec;
  u32 noted = slot->runState;
  X86RtSigframe* frame = (X86RtSigframe*)slot->hostFrameCopy;
  if (noted == kRunTranslated) {
    // Translated code resumes only once no stop of the world is under way.
    b->runState = kRunInRuntime;
    while (currentStopMode() != 0) {
      b->runState = kRunInterpreting;
      sys0(kSysSchedYield);
      b->runState = kRunInRuntime;
    }
  }
  // The registers as the handler left them in its frame.
  u32 edited[16];
  rtMemcpy(edited, b->cpu.r, sizeof edited);
  rtMemcpy(&b->cpu, slot->guestStateCopy, sizeof(GuestCpuState));
  rtMemcpy(&b->area, slot->runtimeAreaCopy, kSlotAreaBytes);
  if (noted == kRunTranslated) {
    // Where the unit's map knows the places of r0-r12 and r14 at the
    // interrupted instruction, the frame's values go there: a handler's
    // change reaches the unit as it would reach the interrupted code.
    X86Sigcontext& m = frame->uc.mc;
    u32 gpr[8] = {m.eax, m.ecx, m.edx, m.ebx, m.esp, m.ebp, m.esi, m.edi};
    if (translatedCode.applyGuestRegistersAtHostPc(m.eip, edited, gpr)) {
      m.eax = gpr[0], m.ecx = gpr[1], m.edx = gpr[2], m.ebx = gpr[3];
      m.esi = gpr[6], m.edi = gpr[7];
    }
  }
  u64 mask = withoutKept(rec->blockedMask);
  frame->uc.sigmask = mask;
  frame->uc.mc.oldmask = (u32)mask;
  b->runState = noted;
  if (noted == kRunTranslated) translatedCode.resumeBlockAtPc(frame->uc.mc.eip, 1);
  slot->state = kSlotFree;
  rec->currentContext = runLoopSlot();
  returnThroughHostFrame(frame);
}

void runNestedGuest() {
#if VELMORA_STANDALONE
  runGuestStandalone();
#else
  runGuest();
#endif
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up and per-thread state.

void hostHandlerAction(KernelSigaction* a, u32 guestFlags) {
  a->handler = (u32)(uptr)&hostSignalHandler;
  a->flags = kHostActionFlags | (guestFlags & ~kSaResethand);
  a->restorer = (u32)(uptr)&sigreturnRestorer;
  a->mask = ~0ull;
}

void restoreSavedFaultAction() {
  if (isSyscallError(sys4(kSysRtSigaction, kSigSegv, ptrArg(&savedFaultAction), 0, 8))) fatalStop();
  if (isSyscallError(sys4(kSysRtSigaction, kSigBus, ptrArg(&savedFaultAction), 0, 8))) fatalStop();
}

void initSignalEmulation() {
  if (!signalActionTable) signalActionTable = newSignalActionTable();
#if !VELMORA_STANDALONE
  rtMemset(&nativeSignalTable, 0, sizeof nativeSignalTable);
#endif
  if (!internalSignalToken) internalSignalToken = readRandomToken();
  KernelSigaction action;
  hostHandlerAction(&action, kSaRestart);
  for (u32 i = 0; KeptSignalList[i] != -1; i++) {
    u32 sig = (u32)KeptSignalList[i];
    KernelSigaction old;
    u32 r = sys4(kSysRtSigaction, sig, ptrArg(&action), ptrArg(&old), 8);
    if (isSyscallError(r)) fatalStop();
    // A second call (tests) must not save the runtime's own handler.
    if (sig == kSigSegv && old.handler != action.handler) savedFaultAction = old;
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

PendingSignalQueue* threadSignalQueue() { return queueOf(currentThreadRecord()); }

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
  if (!rec->pendingQueue) rec->pendingQueue = newPendingSignalQueue();
  if (!rec->pendingQueue) fatalStop();
  rec->blockedMask = withoutKillStop(initialBlockedMask);
  rec->signalPending = 0;
  rec->guestAltStack[0] = rec->guestAltStack[1] = rec->guestAltStack[2] = 0;
  rec->signalDepth = 0;
  rec->suspendInterrupted = 0;
  rec->currentContext = runLoopSlot();
}

void freeThreadSignalState(ThreadRecord* rec) {
  for (SavedContextSlot& s : rec->savedContexts) {
    runtimeFree(s.runtimeAreaCopy);
    runtimeFree(s.hostFrameCopy);
    runtimeFree(s.hostFpState);
    runtimeFree(s.guestStateCopy);
    s.runtimeAreaCopy = s.hostFrameCopy = s.hostFpState = s.guestStateCopy = nullptr;
    s.state = kSlotFree;
  }
  if (rec->hostAltStack) {
    freeThreadStack(rec->hostAltStack, kHostAltStackSize);
    rec->hostAltStack = 0;
  }
  freePendingSignalQueue(rec->pendingQueue);
  rec->pendingQueue = nullptr;
  SignalActionTable* t = rec->signalActions;
  if (t) {
    futexLock(&t->lock);
    t->refCount--;
    futexUnlock(&t->lock);
    rec->signalActions = nullptr;
  }
}

void blockAllSignals(u64* oldMask) {
  u64 all = ~0ull;
  if (isSyscallError(sys4(kSysRtSigprocmask, kSigSetmask, ptrArg(&all), ptrArg(oldMask), 8))) fatalStop();
}

void restoreSignalMask(u64 mask) {
  if (isSyscallError(sys4(kSysRtSigprocmask, kSigSetmask, ptrArg(&mask), 0, 8))) fatalStop();
}

void repinInterruptedBlocks() {
  ThreadBlock* b = currentThreadBlock();
  for (SavedContextSlot& slot : b->rec.savedContexts) {
    if (slot.state != kSlotInUse || slot.runState != kRunTranslated || !slot.hostFrameCopy) continue;
    translatedCode.suspendBlockAtPc(((X86RtSigframe*)slot.hostFrameCopy)->uc.mc.eip, 1);
  }
}

void refreshPendingFlag() {
  u64 saved;
  blockAllSignals(&saved);
  refreshPendingFlagBlocked(currentThreadRecord());
  restoreSignalMask(saved);
}

u32 isAsyncSignal(const HostSiginfo* info) {
  if (info->code <= 0) return 1;
  switch (info->signo) {
    case kSigIll: case kSigTrap: case kSigBus: case kSigFpe: case kSigSegv:
      return 0;
    default:
      return 1;
  }
}

void clearPendingSignalsInForkChild() {
  ThreadRecord* rec = currentThreadRecord();
  PendingSignalQueue* q = rec->pendingQueue;
  while (q && dequeuePendingSignal(q, 0, nullptr, nullptr, nullptr, nullptr)) {
  }
  refreshPendingFlagBlocked(rec);
}

bool queueSignalOnSelf(const HostSiginfo* info, const u64* mask) {
  u64 saved;
  blockAllSignals(&saved);
  bool queued = enqueueBlocked(currentThreadRecord(), info, mask);
  restoreSignalMask(saved);
  return queued;
}

// ---------------------------------------------------------------------------
// The host handler.

extern "C" void hostSignalHandler(int sigArg, HostSiginfo* info, void* ucv) {
  u32 sig = (u32)sigArg;
  X86Ucontext* uc = (X86Ucontext*)ucv;
  ThreadBlock* b = hasThreadBlock(nullptr) ? currentThreadBlock() : nullptr;
  u32 noted = kNotedNoBlock;
  if (b) {
    noted = b->runState;
    b->rec.suspendInterrupted = 0;
  }
  bool isNew = true;
  if (isKeptSignal(sig)) {
    FaultOutcome o = faultPath(sig, info, uc, b, noted);
    if (o == kFaultDone) return;
    isNew = o == kFaultGeneralNew;
  }
  generalPath(sig, info, uc, b, noted, isNew);
}

// ---------------------------------------------------------------------------
// Delivery.

void deliverPendingSignals() {
  ThreadBlock* b = currentThreadBlock();
  ThreadRecord* rec = &b->rec;
  // With five levels nested the flag stays clear; the levels may still be
  // ones that handlers left by a jump.
  if (!rec->signalPending &&
      (rec->signalDepth < kMaxSignalDepth || !hasDeliverablePending(rec->pendingQueue, rec->blockedMask)))
    return;
  GuestCpuState* s = &b->cpu;
  u64 entryMask;
  blockAllSignals(&entryMask);
  pruneAbandonedLevels(b, true, kExitContinue);
  PendingSignalQueue* q = queueOf(rec);
  HostSiginfo info;
  u32 maskValid = 0, sequence = 0;
  u64 queuedMask = 0;
  u32 sig = rec->signalDepth < kMaxSignalDepth
                ? dequeuePendingSignal(q, rec->blockedMask, &info, &maskValid, &queuedMask, &sequence)
                : 0;
  if (!sig) {
    refreshPendingFlagBlocked(rec);
    restoreSignalMask(entryMask);
    return;
  }
  SavedContextSlot* remembered = isRunLoopSlot(rec->currentContext) ? runLoopSlot() : rec->currentContext;
  rec->currentContext = runLoopSlot();
  // The action, reset to the default for the next instance with
  // SA_RESETHAND (this delivery keeps the handler).
  SignalActionTable* t = threadSignalActions();
  futexLock(&t->lock);
  KernelSigaction act = t->actions[sig];
  bool hostFailed = false;
  if (act.flags & kSaResethand) {
    t->actions[sig].handler = kSigDfl;
    if (!isKeptSignal(sig)) {
      KernelSigaction dfl = {};
      if (isSyscallError(sys4(kSysRtSigaction, sig, ptrArg(&dfl), 0, 8))) hostFailed = true;
    }
  }
  futexUnlock(&t->lock);
  if (hostFailed) fatalStop();
  if (!isGuestHandler(act.handler)) {
    // A signal whose action became the default while it waited ends the
    // process as the default action does; an ignored one (and one whose
    // default is to ignore it) is consumed by the sigreturn code.
    if (act.handler == kSigDfl && defaultActionEndsProcess(sig)) terminateBySignal(sig);
    act.handler = (u32)(uptr)GuestSigreturnCode + kSigreturnArm;
    act.flags = kSaRestart;
    act.restorer = 0;
    act.mask = 0;
  }
  FrameRequest req;
  req.sig = sig;
  req.flags = act.flags;
  req.handler = act.handler;
  req.restorer = act.restorer;
  req.info = &info;
  req.savedMask = maskValid ? queuedMask : rec->blockedMask;
  req.altSp = rec->guestAltStack[0];
  req.altFlags = rec->guestAltStack[1];
  req.altSize = rec->guestAltStack[2];
  bool onAlt = false;
  u32 at = signalFrameAddress(s, &req, &onAlt);
  bool rt = (act.flags & kSaSiginfo) != 0;
  u32 d = rec->signalDepth;
  rec->savedContextStack[d] = remembered;
  SignalLevel* level = &q->levels[d];
  level->frameStart = at;
  level->frame = at + (rt ? (u32)offsetof(ArmRtSigframe, sig) : 0);
  level->onAltStack = onAlt;
  level->outerFrame = isRunLoopSlot(remembered) || !rec->runFrame ? nullptr : rec->runFrame->previous;
  rec->signalDepth = d + 1;
  refreshPendingFlagBlocked(rec);
  u8 frame[kRtSigframeSize];
  fillSignalFrame(frame, at, s, &req);
  // The guest stack is written through a guarded copy, with the fault
  // signals open for it.
  restoreSignalMask(withoutKept(~0ull));
  s32 written = guardedCopy((void*)(uptr)at, frame, rt ? kRtSigframeSize : kSigframeSize);
  blockAllSignals(nullptr);
  // No room for the frame: as on ARM Linux, the thread gets SIGSEGV, which
  // it cannot handle here.
  if (written != 0) terminateBySignal(kSigSegv);
  if (s->pcSplit) {
    if (s->isaState == kIsaThumb) s->r[15] |= 1;
    s->pcSplit = 0;
  }
  enterSignalHandler(s, at, &req);
  u64 blocked = rec->blockedMask | act.mask;
  if (!(act.flags & kSaNodefer)) blocked |= sigBit(sig);
  rec->blockedMask = withoutKillStop(blocked);
  refreshPendingFlagBlocked(rec);
  restoreSignalMask(withoutKept(rec->blockedMask));
}

void dropAbandonedSignalLevels() {
  ThreadBlock* b = currentThreadBlock();
  if (b->rec.signalDepth == 0) return;
  u64 saved;
  blockAllSignals(&saved);
  pruneAbandonedLevels(b, true, kExitSyscall);
  restoreSignalMask(saved);
}

bool restoreSignalFrame(u32 frameAddress) {
  ArmSigframe frame;
  if (guardedCopy(&frame, (const void*)(uptr)frameAddress, sizeof frame) != 0) return false;
  ThreadBlock* b = currentThreadBlock();
  restoreFrameRegisters(&b->cpu, &frame.uc);
  // The mask comes from uc_sigmask, which a handler may have changed (the
  // sigcontext's oldmask is not consulted, as on ARM Linux).
  b->rec.blockedMask = withoutKillStop(frame.uc.sigmask);
  return true;
}

u32 returnFromSignalFrame(GuestCpuState* cpu, bool rt) {
  ThreadBlock* b = currentThreadBlock();
  ThreadRecord* rec = &b->rec;
  if (cpu->r[13] & 7) fatalStop();
  u32 at = cpu->r[13] + (rt ? (u32)offsetof(ArmRtSigframe, sig) : 0);
  u64 saved;
  blockAllSignals(&saved);
  // A frame that cannot be read: ARM Linux sends SIGSEGV.
  restoreSignalMask(withoutKept(~0ull));
  bool restored = restoreSignalFrame(at);
  blockAllSignals(nullptr);
  if (!restored) terminateBySignal(kSigSegv);
  PendingSignalQueue* q = queueOf(rec);
  // Levels above the one that this frame belongs to were left without
  // sigreturn.
  s32 match = -1;
  for (s32 d = (s32)rec->signalDepth - 1; d >= 0; d--)
    if (q->levels[d].frame == at) {
      match = d;
      break;
    }
  if (match >= 0)
    while ((s32)rec->signalDepth - 1 > match && isRunLoopSlot(rec->savedContextStack[rec->signalDepth - 1]))
      rec->signalDepth--;
  SavedContextSlot* top = rec->signalDepth ? rec->savedContextStack[rec->signalDepth - 1] : nullptr;
  if (isRunLoopSlot(top)) {
    if (rec->signalDepth) rec->signalDepth--;
    refreshPendingFlagBlocked(rec);
    restoreSignalMask(withoutKept(rec->blockedMask));
    return cpu->r[0];
  }
  // Delivered from the host handler: the nested run loop ends here and the
  // interrupted host context comes back (every host signal stays blocked
  // until then).
  refreshPendingFlagBlocked(rec);
  if (top->runState != kRunTranslated && top->runState != kRunHostCode && top->runState != kRunBlockingCall)
    fatalStop();
  top->state = kSlotReturned;
  returnToRunLoop(kExitReturnToHost);
}

extern "C" void runGuestSignalHandler() {
  ThreadBlock* b = currentThreadBlock();
  ThreadRecord* rec = &b->rec;
  for (;;) {
    runNestedGuest();
    if (rec->signalDepth == 0) fatalStop();
    rec->signalDepth--;
    SavedContextSlot* slot = rec->savedContextStack[rec->signalDepth];
    refreshPendingFlagBlocked(rec);
    if (isRunLoopSlot(slot)) fatalStop();
    if (slot->state != kSlotReturned) {
      // The nested run ended without the handler's sigreturn: this level
      // returns to the host caller of the run loop outside it.
      slot->state = kSlotFree;
      returnToRunLoop(kExitReturnToHost);
    }
    if (rec->signalDepth < kMaxSignalDepth && hasDeliverablePending(rec->pendingQueue, rec->blockedMask)) {
      slot->state = kSlotInUse;
      rec->currentContext = slot;
      continue;
    }
    restoreInterruptedHost(b, slot);
  }
}

// ---------------------------------------------------------------------------
// Internal signals and the guest's synchronous signals.

u32 sendInternalSignal(u32 tid, u32 value) {
  HostSiginfo si;
  rtMemset(&si, 0, sizeof si);
  si.signo = kSigSegv;
  si.code = (s32)kSiQueue;
  si.sender.pid = (s32)sysGetpid();
  si.sender.uid = internalSignalToken;
  si.sender.value = value;
  return isSyscallError(sys4(kSysRtTgsigqueueinfo, sysGetpid(), tid, kSigSegv, ptrArg(&si))) ? 0 : 1;
}

void signalSelfIfPending(u32 syscallNumber) {
  ThreadBlock* b = currentThreadBlock();
  ThreadRecord* rec = &b->rec;
  while (rec->signalPending) {
    refreshPendingFlag();
    if (!rec->signalPending) return;
    u32 rs = b->runState;
    // In a blocking call the signal is delivered before the call blocks,
    // as it would have been had it arrived a moment later; the other
    // states deliver at the top of the run loop.
    if (rs == kRunBlockingCall) {
      if (!callTakesNestedDelivery(syscallNumber)) return;
    } else if (rs != kRunTranslated && rs != kRunHostCode) {
      return;
    }
    if (!sendInternalSignal(sysGettid(), kInternalWake)) return;
  }
}

void terminateBySignal(u32 sig) {
  KernelSigaction dfl = {};
  sys4(kSysRtSigaction, sig, ptrArg(&dfl), 0, 8);
  u64 set = sigBit(sig);
  sys4(kSysRtSigprocmask, kSigUnblock, ptrArg(&set), 0, 8);
  sys3(kSysTgkill, sysGetpid(), sysGettid(), sig);
  fatalStop();
}

void raiseSynchronousGuestSignal(u32 sig, u32 code, u32 address) {
  ThreadBlock* b = currentThreadBlock();
  ThreadRecord* rec = &b->rec;
  if (b->runState == kRunInterpreting && b->guestState) {
    // Raised by an interpreted instruction: the run ends here without its
    // closing store, so its MXCSR (the guest's floating-point flags raised
    // so far) goes to the image and the host's comes back, as for a fault.
    b->guestState->mxcsrImage = readHostMxcsr();
    restoreHostMxcsr(&b->area);
  }
  b->runState = kRunInRuntime;
  HostSiginfo info;
  rtMemset(&info, 0, sizeof info);
  info.signo = (s32)sig;
  info.code = (s32)code;
  info.addr = address;
  u64 saved;
  blockAllSignals(&saved);
  pruneAbandonedLevels(b, false, kExitContinue);
  KernelSigaction a = guestAction(sig);
  // Without a handler, blocked, or with five handlers running: the default
  // action, as ARM Linux forces it for a synchronous signal.
  if (!isGuestHandler(a.handler) || (rec->blockedMask & sigBit(sig)) || rec->signalDepth >= kMaxSignalDepth)
    terminateBySignal(sig);
  enqueueBlocked(rec, &info, nullptr);
  restoreSignalMask(saved);
  returnToRunLoop(kExitContinue);
}

void deliverGuestSigill() { raiseSynchronousGuestSignal(kSigIll, kIllIllopc, currentGuestState()->r[15]); }
void deliverGuestSigtrap() { raiseSynchronousGuestSignal(kSigTrap, kTrapBrkpt, currentGuestState()->r[15]); }

#if !VELMORA_STANDALONE
s32 registerNativeSignalHandler(u32 sig, const void* newAction, void* oldAction) {
  if (!isRegistrableSignal(sig)) return -1;
  struct OldLayout {
    u32 handler, mask, flags, restorer;
  };
  const OldLayout* n = (const OldLayout*)newAction;
  OldLayout* o = (OldLayout*)oldAction;
  if (isKeptSignal(sig)) {
    futexLock(&nativeSignalTable.lock);
    KernelSigaction& e = nativeSignalTable.actions[sig];
    if (o) *o = {e.handler, (u32)e.mask, e.flags, e.restorer};
    if (n) e = {n->handler, n->flags, n->restorer, withoutKillStop(n->mask)};
    futexUnlock(&nativeSignalTable.lock);
    return 0;
  }
  KernelSigaction host, old;
  if (n) host = {n->handler, n->flags, n->restorer, n->mask};
  if (isSyscallError(sys4(kSysRtSigaction, sig, n ? ptrArg(&host) : 0, ptrArg(&old), 8))) fatalStop();
  if (o) *o = {old.handler, (u32)old.mask, old.flags, old.restorer};
  return 0;
}
#endif
