// The application info file: one 32-bit signed integer (the activity figure
// that activity.cpp measures) in ".appInfo" of the application's data
// directory, in the host's byte order and with no header. It survives the
// process: the next run merges its new figure with it, the platform hint
// passes it on, and dvm2vlGetAppInfo reports it.
#pragma once

#include "runtime/types.h"

// The file's full path, "%s/.appInfo" of the data directory. Empty until the
// first call that finds the package name and the data directory; never
// rebuilt after that. Tests clear it to start over.
extern char AppInfoPath[256];

// Reads the stored figure into *out: 1 when exactly 4 bytes were read, else
// 0 (no package name, no data directory, no file, a short file). A longer
// file gives its first 4 bytes. Logs nothing itself.
u32 readAppInfo(s32* out);
// Writes the figure as the whole file (created with mode 0600, or
// truncated): 1 when all 4 bytes were written, else 0. Logs nothing itself.
u32 writeAppInfo(s32 value);
