#include "runtime/syscall_dispatch.h"

#include "runtime/thread_block.h"

void dispatchGuestSyscall() {
  // No call is emulated yet: every call fails with ENOSYS.
  currentGuestState()->r[0] = (u32)-38;
}
