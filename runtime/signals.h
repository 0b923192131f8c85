// Signal emulation: the host handler, the kept fault actions, the pending
// queues and guest delivery.
#pragma once

#include "runtime/types.h"

struct ThreadRecord;

// The x86 kernel's rt_sigaction record.
struct KernelSigaction {
  u32 handler;
  u32 flags;
  u32 restorer;
  u64 mask;
};

// The SIGSEGV action in force before the runtime installed its own handler.
extern KernelSigaction savedFaultAction;
// Notes the host's current SIGSEGV action as the one the fatal paths put
// back.
void saveFaultAction();
// Gives SIGSEGV and SIGBUS the saved SIGSEGV action.
void restoreSavedFaultAction();
// Delivers the calling thread's deliverable pending guest signals at the top
// of the run loop.
void deliverPendingSignals();
// Raises a deliverable pending guest signal at once (the internal wake-up);
// with a system-call number, as the blocking wrapper asks before a call.
void signalSelfIfPending(u32 syscallNumber);
// The interpreters' entries for an undefined instruction and a breakpoint
// are in the run loop (raiseGuestSigill, raiseGuestSigtrap).

// Start-up: notes the SIGSEGV action in force before the runtime, which the
// fatal paths put back.
void initSignalEmulation();
// The signal state of a thread that gets a ThreadBlock: its guest blocked
// mask (never SIGKILL or SIGSTOP), no pending signal, no guest alternate
// stack.
void initThreadSignals(u64 initialBlockedMask);
// Frees what initThreadSignals gave a thread (at thread teardown).
void freeThreadSignalState(ThreadRecord* record);
