// The run loop: runGuest, its recovery frames, the exit reasons with which
// guest execution leaves for it, and the translator's escapes.
#pragma once

#include "runtime/thread_block.h"

enum ExitReason : u32 {
  kExitContinue = 0,        // continue at the guest pc (also: a deliverable signal)
  kExitSyscall = 1,         // Linux system call or kernel-helper address
  kExitUnsupported = 2,     // the unsupported-symbol trap word
  kExitXaMethod = 9,        // OpenMAX AL interface method
  kExitReturnToHost = 10,   // the guest-return trap word
  kExitHostAddress = 11,    // branch to a host address
  kExitSlMethod = 12,       // OpenSL ES interface method
  kExitJavaVm = 13,         // JavaVM function
  kExitLibraryCall = 14,    // library call, slow path
  kExitJniEnv = 15,         // JNIEnv function
  kExitReasonSlots = 16,
};

// Translator escape codes.
enum TranslatorEscape : u32 {
  kEscapeLimit = 36,       // '$' a limit was exceeded
  kEscapeStack = 37,       // '%' the native stack guard tripped
  kEscapeTranslate = 46,   // '.' translate now on this thread
  kEscapeReenter = 47,     // '/' back to interpreting
};

// A handler of an exit reason; runs on the host stack of runGuest and
// returns into the loop.
typedef void (*ExitReasonHandler)();
// The dispatch table of the run loop, indexed by exit reason; a null entry
// continues at the guest pc. Entry 10 is never called.
extern ExitReasonHandler exitReasonHandlers[kExitReasonSlots];

extern "C" {
u32 runLoopSetjmp(RunFrame* frame) __attribute__((returns_twice));
VM_NORETURN void runLoopLongjmp(RunFrame* frame, u32 value);
u32 guardSetjmp(GuardFrame* frame) __attribute__((returns_twice));
VM_NORETURN void guardLongjmp(GuardFrame* frame, u32 value);
// Switches ESP to the calling thread's runtimeStackTop (no frame pointer)
// and calls fn(a, b); fn must not return.
VM_NORETURN void callOnRuntimeStack(void (*fn)(u32, u32), u32 a, u32 b);
}

// The routine that one pass of the loop enters on the runtime stack:
// the interpreter loop (tests put a stand-in here).
// What the run loop runs on the runtime stack: the interpreter's loop
// (enterInterpretLoop) and, by the translator escapes, the interpreter's
// re-entry and the translator's entry points. Start-up fills them.
extern void (*runLoopEntry)();
struct RunLoopHooks {
  void (*reenterInterpretLoop)();
  // Translates the thread's current TranslationRequest (never returns).
  void (*translateUnit)(u32 kind, u32 hotTableSelector);
  // The continuations of escapes 36 and 37.
  void (*limitEscape)();
  void (*stackEscape)();
};
extern RunLoopHooks runLoopHooks;
// Returns value unchanged; the escape handlers call it before they go on.
u32 translatorNoOpHook(u32 value);

void runGuest();
void runGuestFrom(u32 reason);
// velmora's run loop: ExitReason 1 runs the standalone system-call
// dispatcher, 2 ends the process, 10 returns; every other reason continues
// at the guest pc (velmora has no bridges).
void runGuestStandalone();
void runGuestFromStandalone(u32 reason);
VM_NORETURN void returnToRunLoop(u32 reason);
// Also the helper-segment stubs' way out (hence its C name).
extern "C" VM_NORETURN void leaveTranslatedCode(u32 reason);
void restoreHostStack(RunFrame* frame);
VM_NORETURN void enterRunLoopOnRuntimeStack();
VM_NORETURN void reenterInterpretLoopOnRuntimeStack();
VM_NORETURN void translateUnitOnRuntimeStack(u32 kind, u32 variant);
VM_NORETURN void stackEscapeOnRuntimeStack();
VM_NORETURN void limitEscapeOnRuntimeStack();
VM_NORETURN void raiseTranslatorEscape(u32 code);
VM_NORETURN void handleTranslatorEscape(u32 code);
// The interpreters' entries for an undefined instruction and a breakpoint
// at the guest pc (r15), for a branch to address 0 and for an access that
// breaks the alignment its instruction asks for: the guest gets SIGILL,
// SIGTRAP, SIGSEGV or SIGBUS (BUS_ADRALN at the address, as ARM Linux
// reports an alignment fault). They reach guestSynchronousSignal, the
// signal layer's raiseSynchronousGuestSignal (tests put a stand-in here).
VM_NORETURN void raiseGuestSigill(u32 value);
VM_NORETURN void raiseGuestSigtrap(u32 value);
VM_NORETURN void raiseGuestSigsegv(u32 address);
VM_NORETURN void raiseGuestSigbus(u32 address);
extern void (*guestSynchronousSignal)(u32 sig, u32 code, u32 address);
void checkPendingSignals();
