// Shared set-up of unit tests that need the runtime's memory and a thread
// block for the calling thread.
#pragma once

#include "runtime/thread_block.h"

// Maps a stand-in for the code-cache area once per process and gives the
// page region and the runtime heap their parts of it, as start-up does.
void testRuntimeInit();
// Gives the calling thread a guest ThreadBlock installed in FS (once per
// thread) and returns it.
ThreadBlock* testAttachThread();
