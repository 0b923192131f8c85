// The fixed device paths ("/system/lib/arm/linker", the CPU description
// files, the NEON application list). The shipped build uses them as they
// stand; a test build can put them under a directory of its choosing
// (the VELMORA_DEVICE_ROOT build setting), so that tests can run with the
// cross toolchain's ARM dynamic linker and libraries.
#pragma once

#include "runtime/rtlibc.h"

#ifndef VELMORA_DEVICE_ROOT
#define VELMORA_DEVICE_ROOT ""
#endif

// Writes the path of a fixed device file into buf (at most size bytes,
// terminated) and returns buf.
VM_INLINE const char* devicePath(const char* fixedPath, char* buf, u32 size) {
  rtSnprintf(buf, size, "%s%s", VELMORA_DEVICE_ROOT, fixedPath);
  return buf;
}
