// The interpreter services that the VFP unit calls, declared as the table
// path declares them, until that code is merged here.
#pragma once

#include "runtime/thread_block.h"

u32 instructionConditionPassed(u32 word, GuestCpuState* state, u32 id);
VM_NORETURN void interpUndefined32(GuestCpuState* state);
void addNoTranslatePc(u32 pc);
void onUnalignedGuestAccess();
