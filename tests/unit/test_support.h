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
// Makes /proc/self/cmdline begin with text (and a NUL) by writing it over
// argv[0] in place; false when argv[0] is too short for it. The change is
// for good: a test that needs it runs it in a child or in its own program.
bool setCommandLine(const char* text);
// The data directory of a package for the calling user under the test
// device root: "<root>/data/user/<uid / 100000>/<package>".
std::string testDataDir(const char* package);
// mkdir -p: other tests make the same parents at the same time.
void makeDirectories(const std::string& path);

// A runtime log function (runtimeLogFunction) that appends every formatted
// line to capturedLog.
extern std::string capturedLog;
int captureRuntimeLog(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
