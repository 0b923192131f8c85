#include "runtime/signals.h"

#include "runtime/syscall.h"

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
