/*
 * Supplies weak stop-the-world defaults that strong definitions replace at link time; the lock's
 * upper half holds the owner's thread id.
 */
#include "interp/stop_world_services.h"

#include "runtime/thread_block.h"

#define WEAK __attribute__((weak))

WEAK volatile u64 GlobalStopLock = 0;

WEAK u32 ownsGlobalStop() {
  return (u32)(GlobalStopLock >> 32) != 0 && (u32)(GlobalStopLock >> 32) == osCurrentTid();
}
WEAK u32 waitForThreadsStopped(s32) { return 1; }
WEAK void releaseGlobalStop() { GlobalStopLock = 0; }
WEAK void bumpCodeChangeCounter() {}
