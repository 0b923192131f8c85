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
  // The load address of an opened host library, with the extent of its
  // loaded segments in *size; 0 when the handle tells nothing.
  u32 (*libraryRange)(u32 handle, u32* size);
  // Closes a host library opened with openLibrary.
  void (*closeLibrary)(u32 handle);
  // Calls visit(name, base, size, data) for each library loaded in the
  // process after the first one the linker lists (the program itself), in
  // the linker's order; false when the linker's list cannot be had.
  // The file path of the loaded library that holds an address, or 0.
  const char* (*libraryPathOf)(u32 address);
  // What the linker knows of an address of a host library: {file name,
  // file base, symbol name, symbol address}; false when it knows nothing.
  bool (*describeAddress)(u32 address, u32 info[4]);
  bool (*forEachLoadedLibrary)(void (*visit)(const char* name, u32 base, u32 size, void* data), void* data);
};
extern const Platform platform;
