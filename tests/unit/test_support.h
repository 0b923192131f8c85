// Shared set-up of unit tests that need the runtime's memory and a thread
// block for the calling thread.
#pragma once

#include <string>

#include "runtime/thread_block.h"

// Maps a stand-in for the code-cache area once per process and gives the
// page region and the runtime heap their parts of it, as start-up does.
void testRuntimeInit();
// Gives the calling thread a guest ThreadBlock installed in FS (once per
// thread) and returns it.
ThreadBlock* testAttachThread();
// The permissions ("rw-p", "---p", ...) of the mapping that holds an
// address, from /proc/self/maps; "" when none does.
std::string mappingPermissions(u32 address);
// Runs fn in a forked child (where the calling thread is the process's main
// thread and start-up has not run); fn returns 0 or the number of the check
// that failed. The result is fn's, or 100 + the signal that ended the child.
int runInChild(int (*fn)());
