// Entry points of the translation driver that the run loop's escapes call.
#pragma once

#include "runtime/types.h"

VM_NORETURN void handleStackEscape();
VM_NORETURN void handleLimitEscape();
VM_NORETURN void translateUnit(u32 kind, u32 variant, u32 flags);
// The translator's hook called before a stack or limit escape leaves.
void translatorEscapeHook();
