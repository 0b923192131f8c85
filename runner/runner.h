// The standalone runner: velmora's entry, command line and start-up.
#pragma once

#include "runtime/types.h"

extern "C" int runnerMain(int argc, char** argv, char** envp);

// velmora's one-time start-up (the standalone form of the library's
// initialisation); returns 1.
u32 initRuntimeStandalone();

// The canonical path of the ARM program file, resolved once at start-up:
// a terminated string, or null when it could not be resolved. The answer to
// readlink("/proc/self/exe").
const char* programPath();
// Resolves the program path from the second string of /proc/self/cmdline.
void resolveProgramPath();
// The same from a command-line file of the caller's choosing (tests).
void resolveProgramPathFrom(const char* cmdlineFile);
