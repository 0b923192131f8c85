// What the interpreter uses of stop-the-world: the GlobalStopLock and its
// StopMode, the owner test, the wait, the release and the CodeChangeCounter.
#pragma once

#include "runtime/stop_world.h"
