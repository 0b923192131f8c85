#include "runtime/signals.h"

#include "runtime/heap.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"

KernelSigaction savedFaultAction;

void saveFaultAction() {
  sys4(kSysRtSigaction, 11, 0, ptrArg(&savedFaultAction), 8);
}

void restoreSavedFaultAction() {
  sys4(kSysRtSigaction, 11, ptrArg(&savedFaultAction), 0, 8);
  sys4(kSysRtSigaction, 7, ptrArg(&savedFaultAction), 0, 8);
}

void deliverPendingSignals() {
  // No guest signal is queued before the signal emulation queues one.
}

void signalSelfIfPending(u32) {
  // Nothing can be pending before the signal emulation queues signals.
}

void initSignalEmulation() { saveFaultAction(); }

void initThreadSignals(u64 initialBlockedMask) {
  ThreadRecord* rec = currentThreadRecord();
  const u64 unblockable = (1ull << (9 - 1)) | (1ull << (19 - 1));  // SIGKILL, SIGSTOP
  rec->blockedMask = initialBlockedMask & ~unblockable;
  rec->signalPending = 0;
  rec->guestAltStack[0] = rec->guestAltStack[1] = rec->guestAltStack[2] = 0;
  rec->signalDepth = 0;
}

void freeThreadSignalState(ThreadRecord* record) {
  if (record->hostAltStack) {
    freeThreadStack(record->hostAltStack, 0x101000);
    record->hostAltStack = 0;
  }
}
