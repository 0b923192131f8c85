// The back end of the device: bionic's library names and the Android
// linker, opened with mode 0 (local, resolved lazily).
#include "platform/dynamic_linker.h"
#include "platform/platform.h"

namespace {

u32 openLibrary(const char* name) { return (u32)(uptr)dlopen(name, 0); }

// The handle is the Android linker's record of the library: its load
// address at offset 140 and its size at 144.
u32 libraryRange(u32 handle, u32* size) {
  if (!handle) return 0;
  *size = *(const u32*)(uptr)(handle + 144);
  return *(const u32*)(uptr)(handle + 140);
}

// The Android linker's list: the record of "libdl.so" leads it, the
// records follow through the word at offset 164; the name is at offset 0.
bool forEachLoadedLibrary(void (*visit)(const char* name, u32 base, u32 size, void* data), void* data) {
  u32 head = (u32)(uptr)dlopen("libdl.so", 0);
  if (!head) return false;
  u32 first = *(const u32*)(uptr)(head + 164);
  if (!first) return false;
  for (u32 r = *(const u32*)(uptr)(first + 164); r; r = *(const u32*)(uptr)(r + 164))
    visit((const char*)(uptr)r, *(const u32*)(uptr)(r + 140), *(const u32*)(uptr)(r + 144), data);
  return true;
}

}  // namespace

const Platform platform = {
    "device",
    {"libc.so"},
    openLibrary,
    findHostSymbol,
    hostLinkerError,
    libraryRange,
    closeHostLibrary,
    hostLibraryPathOf,
    describeHostAddress,
    forEachLoadedLibrary,
};
