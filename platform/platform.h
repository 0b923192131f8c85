// What the platform under libvelmora provides: its dynamic linker and the
// names of the host libraries that the library opens by name at run time.
// One back end serves the device (bionic and the Android linker,
// platform/device), one this machine (glibc, platform/glibc); the build
// links exactly one of them into libvelmora.
#pragma once

#include "runtime/types.h"

// The names under which the host's own libraries are opened.
struct HostLibraryNames {
  const char* c;  // the C library (its fork handlers)
};

struct Platform {
  const char* name;  // "device" or "glibc"
  HostLibraryNames libraries;
  // A handle of the host library of that name (loaded now or earlier), 0
  // when it cannot be opened.
  u32 (*openLibrary)(const char* name);
  // The address of a symbol in an opened host library, 0 when it has none.
  u32 (*findSymbol)(u32 handle, const char* symbol);
  // The dynamic linker's text for the last failure, never 0.
  const char* (*lastError)();
};
extern const Platform platform;
