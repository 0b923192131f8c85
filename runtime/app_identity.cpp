#include "runtime/app_identity.h"

#include "runtime/cpu_features.h"
#include "runtime/device_paths.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"

char appCacheDir[256];

namespace {

enum : u32 {
  kX86Getppid = 64,
  kX86Stat64 = 195,
  kX86Getuid32 = 199,
  kModeTypeMask = 0170000,
  kModeDirectory = 0040000,
  kMessagePackageOpen = 207,
  kMessagePackageRead = 213,
  kMessageParentOpen = 231,
  kMessageParentRead = 237,
  kAuxvBufferSize = 4096,
  kMapsChunk = 4096,
  kMapsLineMax = 4096,
  kMapsEntriesMax = 10,
};

VM_INLINE bool failed(u32 r) { return isSyscallError(r); }

u32 statPath(const char* path, X86Stat64* st) { return sys2(kX86Stat64, ptrArg(path), ptrArg(st)); }

// The process-wide buffer of the maps scan: a chunk read after the
// unfinished line of the chunk before.
char mapsBuffer[kMapsChunk + kMapsLineMax];

u32 hexField(const char* p, u32 digits, bool* ok) {
  u32 v = 0;
  for (u32 i = 0; i < digits; i++) {
    char c = p[i];
    u32 d;
    if (c >= '0' && c <= '9') d = (u32)(c - '0');
    else if (c >= 'a' && c <= 'f') d = (u32)(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = (u32)(c - 'A' + 10);
    else { *ok = false; return 0; }
    v = v * 16 + d;
  }
  return v;
}

// One line of a 32-bit maps file, without its newline: start at column 0,
// end at column 9, the permissions at column 18, the path after the blanks
// and digits that follow column 39.
MapsEntry* parseMapsLine(const char* line, u32 length, const char* name, u32 nameLength) {
  if (length < 22) return nullptr;
  u32 pathStart = length;
  if (length > 39) {
    pathStart = 39;
    while (pathStart < length && (line[pathStart] == ' ' || line[pathStart] == '\t' ||
                                  (line[pathStart] >= '0' && line[pathStart] <= '9')))
      pathStart++;
  }
  u32 pathLength = length - pathStart;
  if (pathLength < nameLength || rtMemcmp(line + length - nameLength, name, nameLength) != 0) return nullptr;
  bool ok = true;
  u32 start = hexField(line, 8, &ok);
  u32 end = hexField(line + 9, 8, &ok);
  if (!ok) return nullptr;
  MapsEntry* e = (MapsEntry*)runtimeAlloc(sizeof(MapsEntry) + pathLength);
  if (!e) return nullptr;
  e->next = nullptr;
  e->start = start;
  e->end = end;
  // A permission field of exactly four characters.
  bool four = line[18] && line[19] && line[20] && line[21] && line[22] == ' ';
  e->readable = four && line[18] == 'r';
  e->writable = four && line[19] == 'w';
  e->executable = four && line[20] == 'x';
  e->reserved = 0;
  rtMemcpy(e->path, line + pathStart, pathLength);
  e->path[pathLength] = 0;
  return e;
}

}  // namespace

u32 readProcSelfComm(char* buffer, u32 size) {
  rtMemset(buffer, 0, size);
  u32 fd = sysOpen("/proc/self/comm", kORdonly, 0);
  if (failed(fd)) {
    logPrintf("Failed to open /proc/self/comm\n");
    return 0;
  }
  u32 n = sysRead((int)fd, buffer, size ? size - 1 : 0);
  sysClose((int)fd);
  if (failed(n)) {
    logPrintf("Failed to read /proc/self/comm\n");
    return 0;
  }
  return 1;
}

s32 readPackageName(char* buffer, u32 size) {
  rtMemset(buffer, 0, size);
  u32 fd = sysOpen("/proc/self/cmdline", kORdonly, 0);
  if (failed(fd)) {
    logPrintf(kWarning014, kMessagePackageOpen);
    return -1;
  }
  u32 n = sysRead((int)fd, buffer, size ? size - 1 : 0);
  sysClose((int)fd);
  if (failed(n)) {
    logPrintf(kWarning014, kMessagePackageRead);
    return -1;
  }
  for (u32 i = 0; i < n; i++)
    if (buffer[i] == ':') {
      buffer[i] = 0;
      break;
    }
  return 0;
}

u32 isZygoteProcess() {
  char path[32];
  rtSnprintf(path, sizeof path, "/proc/%d/cmdline", (int)sys0(kX86Getppid));
  char text[64];
  rtMemset(text, 0, sizeof text);
  u32 fd = sysOpen(path, kORdonly, 0);
  if (failed(fd)) {
    logPrintf(kWarning014, kMessageParentOpen);
    return 1;
  }
  u32 n = sysRead((int)fd, text, sizeof text - 1);
  sysClose((int)fd);
  if (failed(n)) {
    logPrintf(kWarning014, kMessageParentRead);
    return 1;
  }
  return rtStrncmp(text, "zygote", 5) == 0 ? 1 : 0;
}

void formatAppDataDir(u32 uid, const char* packageName, char* out, u32 size) {
  char fixed[256];
  rtSnprintf(fixed, sizeof fixed, "/data/user/%d/%s", (int)(uid / 100000u), packageName);
  devicePath(fixed, out, size);
}

s32 buildAppDataDir(const char* packageName, char* out, u32 size) {
  formatAppDataDir(sys0(kX86Getuid32), packageName, out, size);
  X86Stat64 st;
  if (failed(statPath(out, &st))) return -1;
  return (st.st_mode & kModeTypeMask) == kModeDirectory ? 0 : -1;
}

s32 probeApkSuffix(const char* packageName, X86Stat64* statOut) {
  statOut->st_mtimeSec = 0;
  statOut->st_mtimeNsec = 0;
  static const struct {
    const char* format;
    s32 suffix;
  } kPlaces[] = {
      {"/data/app/%s-1.apk", 1},
      {"/data/app/%s-2.apk", 2},
      {"/mnt/asec/%s-1.apk", 1},
      {"/mnt/asec/%s-2.apk", 2},
  };
  for (const auto& place : kPlaces) {
    char fixed[256], path[256];
    rtSnprintf(fixed, sizeof fixed, place.format, packageName);
    X86Stat64 st;
    if (!failed(statPath(devicePath(fixed, path, sizeof path), &st))) {
      *statOut = st;
      return place.suffix;
    }
  }
  return -1;
}

MapsEntry* findMapsEntries(u32 pid, const char* name) {
  char path[32];
  rtSnprintf(path, sizeof path, "/proc/%d/maps", (int)pid);
  u32 fd = sysOpen(path, kORdonly, 0);
  if (failed(fd)) return nullptr;
  u32 nameLength = rtStrlen(name);
  MapsEntry* head = nullptr;
  u32 kept = 0;
  u32 fill = 0;  // bytes of an unfinished line at the buffer's start
  bool skipping = false;  // inside a line too long for the buffer
  while (kept < kMapsEntriesMax) {
    u32 n = sysRead((int)fd, mapsBuffer + fill, kMapsChunk);
    bool atEnd = failed(n) || n == 0;
    if (atEnd) n = 0;
    u32 total = fill + n;
    u32 lineStart = 0;
    for (u32 i = fill; i < total && kept < kMapsEntriesMax; i++) {
      if (mapsBuffer[i] != '\n') continue;
      if (!skipping) {
        MapsEntry* e = parseMapsLine(mapsBuffer + lineStart, i - lineStart, name, nameLength);
        if (e) {
          e->next = head;
          head = e;
          kept++;
        }
      }
      skipping = false;
      lineStart = i + 1;
    }
    if (atEnd) {
      if (!skipping && lineStart < total && kept < kMapsEntriesMax) {
        MapsEntry* e = parseMapsLine(mapsBuffer + lineStart, total - lineStart, name, nameLength);
        if (e) {
          e->next = head;
          head = e;
        }
      }
      break;
    }
    fill = total - lineStart;
    if (fill > kMapsLineMax) {
      skipping = true;
      fill = 0;
    } else {
      rtMemmove(mapsBuffer, mapsBuffer + lineStart, fill);
    }
  }
  sysClose((int)fd);
  return head;
}

u32 mapsEntryProt(const MapsEntry* entry) {
  return (entry->readable ? 1u : 0u) | (entry->writable ? 2u : 0u) | (entry->executable ? 4u : 0u);
}

void initAppCacheDir() {
  appCacheDir[0] = 0;
  char packageName[256], dataDir[256];
  if (readPackageName(packageName, sizeof packageName) == 0 &&
      buildAppDataDir(packageName, dataDir, sizeof dataDir) == 0)
    rtSnprintf(appCacheDir, sizeof appCacheDir, "%s/cache", dataDir);
  if (!appCacheDir[0]) return;
  u8* buffer = (u8*)runtimeAlloc(kAuxvBufferSize);
  if (!buffer) return;
  EmulatedFile& f = emulatedAuxvFile;
  rtSnprintf(f.copyPath, sizeof f.copyPath, "%s/%s", appCacheDir, f.name);
  u32 in = sysOpen(f.path, kORdonly, 0);
  u32 out = failed(in) || in == 0 ? (u32)-1 : sysOpen(f.copyPath, kOWronly | kOCreat | kOTrunc, 0644);
  if (!failed(in) && in != 0 && !failed(out) && out != 0) {
    // The auxiliary vector of a 32-bit process is far below 4 KB; the
    // reads go on until its end all the same.
    u32 length = 0;
    for (;;) {
      u32 n = sysRead((int)in, buffer + length, kAuxvBufferSize - length);
      if (failed(n) || n == 0) break;
      length += n;
      if (length == kAuxvBufferSize) break;
    }
    if (length > 0 && f.patch(buffer, length) == 0) {
      u32 written = 0;
      while (written < length) {
        u32 n = sysWrite((int)out, buffer + written, length - written);
        if (failed(n) || n == 0) break;
        written += n;
      }
      if (written == length) f.present = 1;
    }
  }
  if (!failed(in) && in != 0) sysClose((int)in);
  if (!failed(out) && out != 0) sysClose((int)out);
  runtimeFree(buffer);
}
