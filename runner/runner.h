// The standalone runner: velmora's command line (compose/runner_main.cpp)
// and the program path.
#pragma once

#include "runtime/types.h"

// The canonical path of the ARM program file, resolved once at start-up:
// a terminated string, or null when it could not be resolved. The answer to
// readlink("/proc/self/exe").
const char* programPath();
// Resolves the program path from the second string of /proc/self/cmdline.
void resolveProgramPath();
// The same from a command-line file of the caller's choosing (tests).
void resolveProgramPathFrom(const char* cmdlineFile);
