// The guest system-call dispatcher (ExitReason 1).
#pragma once

#include "runtime/types.h"

void dispatchGuestSyscall();
