// What the interpreter uses of stop-the-world: the GlobalStopLock word
// (StopMode in the low half, the owner's thread id in the high half), the
// owner test, the wait, the release and the CodeChangeCounter. Weak
// stand-ins until stop-the-world exists: nobody ever stops the world.
#pragma once

#include "runtime/types.h"

extern volatile u64 GlobalStopLock;

VM_INLINE u32 currentStopMode() { return (u32)*(volatile u32*)&GlobalStopLock; }

u32 ownsGlobalStop();
u32 waitForThreadsStopped(s32 maxRounds);
void releaseGlobalStop();
void bumpCodeChangeCounter();
