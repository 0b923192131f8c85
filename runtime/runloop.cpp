#include "runtime/runloop.h"

#include "runtime/log.h"
#include "runtime/signals.h"
#include "runtime/syscall.h"
#include "runtime/syscall_dispatch.h"

void (*runLoopEntry)();
RunLoopHooks runLoopHooks;

namespace {

void unsupportedExit() {
  logPrintf(kUnsupported105, 420, 420);
  fatalStop();
}

// Runs on the runtime stack: the routine handed to callOnRuntimeStack.
void enterLoopEntry(u32, u32) { runLoopEntry(); }
void enterReenterInterpretLoop(u32, u32) { runLoopHooks.reenterInterpretLoop(); }
void enterHandleStackEscape(u32, u32) { runLoopHooks.stackEscape(); }
void enterHandleLimitEscape(u32, u32) { runLoopHooks.limitEscape(); }
void enterTranslateUnit(u32 kind, u32 variant) { runLoopHooks.translateUnit(kind, variant); }

}  // namespace

extern "C" VM_NORETURN void runtimeStackRoutineReturned() { fatalInternalError(); }

u32 translatorNoOpHook(u32 value) { return value; }

ExitReasonHandler exitReasonHandlers[kExitReasonSlots] = {
    nullptr,               // 0 continue
    dispatchGuestSyscall,  // 1 system call or kernel helper
    unsupportedExit,       // 2 unsupported symbol
    // 3..8 continue; 9 and 11..15 are the bridge handlers, which the library
    // build installs with its bridges.
};

void restoreHostStack(RunFrame* frame) {
  currentRuntimeArea()->hostStack = frame ? frame->esp : 0;
}

void enterRunLoopOnRuntimeStack() { callOnRuntimeStack(enterLoopEntry, 0, 0); }

namespace {

// One dispatch of a reason on the current innermost frame: false for
// reason 10 (return to the host caller), true when the loop goes on.
VM_INLINE bool dispatchExitReason(u32 reason) {
  if (reason == kExitReturnToHost) return false;
  if (reason == kExitSyscall) dropAbandonedSignalLevels();
  if (reason < kExitReasonSlots && exitReasonHandlers[reason]) exitReasonHandlers[reason]();
  return true;
}

}  // namespace

void runGuest() {
  // The RunFrame keeps only EBP, ESP and EBX: make the compiler save the
  // caller's ESI and EDI in this frame, since every long jump back arrives
  // with them clobbered.
  __asm__ volatile("" ::: "esi", "edi");
  ThreadRecord* rec = currentThreadRecord();
  RunFrame frame;
  frame.previous = rec->runFrame;
  rec->runFrame = &frame;
  u32 reason = runLoopSetjmp(&frame);
  // Every later pass arrives here by a long jump with its reason.
  if (!dispatchExitReason(reason)) {
    RunFrame* previous = frame.previous;
    currentThreadRecord()->runFrame = previous;
    restoreHostStack(previous);
    return;
  }
  deliverPendingSignals();
  enterRunLoopOnRuntimeStack();
}

void runGuestFrom(u32 reason) {
  if (!dispatchExitReason(reason)) return;
  deliverPendingSignals();
  enterRunLoopOnRuntimeStack();
}

#if VELMORA_STANDALONE
// velmora's loop is the same loop: its table holds only the system-call
// dispatcher (the standalone one) and the unsupported-symbol stop (whose
// fatal stop is exit_group with -1 in this build); every other reason
// continues.
void runGuestStandalone() { runGuest(); }
void runGuestFromStandalone(u32 reason) { runGuestFrom(reason); }
#endif

void returnToRunLoop(u32 reason) { runLoopLongjmp(currentThreadRecord()->runFrame, reason); }
extern "C" void leaveTranslatedCode(u32 reason) { runLoopLongjmp(currentThreadRecord()->runFrame, reason); }

void reenterInterpretLoopOnRuntimeStack() {
  ThreadRecord* rec = currentThreadRecord();
  if (rec->isWorker) guardLongjmp(rec->workerFrame, 0);
  callOnRuntimeStack(enterReenterInterpretLoop, 0, 0);
}

void stackEscapeOnRuntimeStack() {
  translatorNoOpHook(0);
  ThreadRecord* rec = currentThreadRecord();
  if (rec->isWorker) guardLongjmp(rec->workerFrame, 1);
  callOnRuntimeStack(enterHandleStackEscape, 0, 0);
}

void limitEscapeOnRuntimeStack() {
  translatorNoOpHook(0);
  ThreadRecord* rec = currentThreadRecord();
  if (rec->isWorker) guardLongjmp(rec->workerFrame, 2);
  callOnRuntimeStack(enterHandleLimitEscape, 0, 0);
}

void translateUnitOnRuntimeStack(u32 kind, u32 variant) {
  if (kind != 3 || (variant != 1 && variant != 2)) fatalInternalError();
  callOnRuntimeStack(enterTranslateUnit, kind, variant);
}

namespace {

VM_NORETURN void escapeLimit() { limitEscapeOnRuntimeStack(); }
VM_NORETURN void escapeStack() { stackEscapeOnRuntimeStack(); }
VM_NORETURN void escapeTranslate() { translateUnitOnRuntimeStack(3, 1); }
VM_NORETURN void escapeReenter() { reenterInterpretLoopOnRuntimeStack(); }

struct EscapeRow {
  u32 code;
  void (*action)();
};
const EscapeRow kEscapeTable[] = {
    {kEscapeLimit, escapeLimit},
    {kEscapeStack, escapeStack},
    {kEscapeTranslate, escapeTranslate},
    {kEscapeReenter, escapeReenter},
};

}  // namespace

void handleTranslatorEscape(u32 code) {
  for (const EscapeRow& row : kEscapeTable)
    if (row.code == code) row.action();
  fatalStop();
}

void raiseTranslatorEscape(u32 code) { handleTranslatorEscape(code); }

void checkPendingSignals() { signalSelfIfPending(0); }

// The guest's SIGILL and SIGTRAP at the instruction in r15, SIGSEGV for a
// branch to 0, SIGBUS for an alignment fault: the signal layer queues them
// for the guest's handler, and the next pass of the run loop delivers them.
void (*guestSynchronousSignal)(u32 sig, u32 code, u32 address) = raiseSynchronousGuestSignal;

void raiseGuestSigill(u32) {
  guestSynchronousSignal(kSigIll, kIllIllopc, currentGuestState()->r[15]);
  fatalInternalError();
}
void raiseGuestSigtrap(u32) {
  guestSynchronousSignal(kSigTrap, kTrapBrkpt, currentGuestState()->r[15]);
  fatalInternalError();
}
void raiseGuestSigsegv(u32 address) {
  guestSynchronousSignal(kSigSegv, kSegvMaperr, address);
  fatalInternalError();
}
void raiseGuestSigbus(u32 address) {
  guestSynchronousSignal(kSigBus, kBusAdraln, address);
  fatalInternalError();
}
