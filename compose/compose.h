// The top of the stack: what puts the subsystems together. Every lower
// floor reaches a higher one only through a hook record of its own; this
// fills them all, once, first thing at start-up (velmora's and the
// library's), and the test programs call it before they run guest code.
#pragma once

#include "runtime/types.h"

void composeSystem();

// Called at the guest's exit, before the code cache's own exit routine;
// does nothing in the shipped programs (the translating test builds write
// their statistics here).
void reportAtGuestExit();
