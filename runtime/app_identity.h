// The application's identity and directories, all from /proc and the data
// directory: the process name, the package name (the command line up to the
// first ':'), the data directory "/data/user/<user>/<package>", the
// installed package file, whether the parent is the zygote, the process's
// own maps file, and the library mappings of a process. libvelmora names
// its files after these answers (the application info file, the cache
// directory with the auxiliary-vector copy, the persistent cache).
#pragma once

#include "runtime/file_syscalls.h"
#include "runtime/types.h"

// Zeroes the buffer and reads "/proc/self/comm" into it; 1 on success, 0
// (after a message) when it cannot be opened or read.
u32 readProcSelfComm(char* buffer, u32 size);
// Zeroes the buffer and reads "/proc/self/cmdline" (at most size - 1
// bytes), cut at the first ':'. 0 on success; -1 after a warning when the
// file cannot be opened (207) or read (213).
s32 readPackageName(char* buffer, u32 size);
// 1 when the parent's command line begins with the five characters
// "zygot", and also when it cannot be opened (warning 231) or read (237);
// else 0.
u32 isZygoteProcess();
// The data directory of a user id and package: "/data/user/%d/%s" with the
// Android user (uid / 100,000), through devicePath.
void formatAppDataDir(u32 uid, const char* packageName, char* out, u32 size);
// The data directory of the calling process's user; 0 when it is a
// directory, else -1.
s32 buildAppDataDir(const char* packageName, char* out, u32 size);

// Clears the modification time of statOut, then looks for the installed package file in
// "/data/app/%s-1.apk", "/data/app/%s-2.apk", "/mnt/asec/%s-1.apk",
// "/mnt/asec/%s-2.apk" in that order: the first that exists answers its
// suffix (1 or 2) and leaves its stat64 in statOut; none answers -1.
s32 probeApkSuffix(const char* packageName, X86Stat64* statOut);

// One mapping of a process's maps file whose path ends with a given name.
struct MapsEntry {
  MapsEntry* next;
  u32 start;
  u32 end;
  u32 readable;    // 0 or 1
  u32 writable;    // 0 or 1
  u32 executable;  // 0 or 1
  u32 reserved;    // 0
  char path[1];    // the path, NUL-terminated (the entry has room for it)
};
// The mappings of "/proc/<pid>/maps" whose path ends with name: at most 10
// entries from the runtime heap, the last found first; 0 when none match or
// the file cannot be opened. The caller frees each entry with runtimeFree.
// The scan uses one process-wide buffer: callers serialise it.
MapsEntry* findMapsEntries(u32 pid, const char* name);
// The entry's PROT_READ, PROT_WRITE and PROT_EXEC bits.
u32 mapsEntryProt(const MapsEntry* entry);

// The data directory followed by "/cache" (the auxiliary-vector copy lives
// there); empty when the package name or the data directory is unknown.
extern char appCacheDir[256];
// Start-up: fills appCacheDir and writes the auxiliary-vector copy
// ("proc_auxv") there with the emulated AT_HWCAP, marking the emulated
// /proc/self/auxv present when the whole copy was written.
void initAppCacheDir();
