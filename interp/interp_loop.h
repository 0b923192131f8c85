// The interpreter loop: one pass per guest run, entered on the runtime
// stack by the run loop.
#pragma once

#include "runtime/types.h"

VM_NORETURN void enterInterpretLoop();
VM_NORETURN void reenterInterpretLoop();
