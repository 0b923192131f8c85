// The fixed device paths ("/system/lib/arm/linker", the CPU description
// files, the NEON application list). The shipped build uses them as they
// stand; a test build can put them under a directory of its choosing
// (the VELMORA_DEVICE_ROOT build setting), so that tests can run with the
// cross toolchain's ARM dynamic linker and libraries.
#pragma once

#include "runtime/types.h"

// The directory under which the fixed paths are looked up: "" as shipped.
// One object file holds it (runtime/device_paths.cpp), built once per
// setting, so that a test copy of a program differs from the shipped one in
// that object only.
extern const char deviceRoot[];

// Writes the path of a fixed device file into buf (at most size bytes,
// terminated) and returns buf.
const char* devicePath(const char* fixedPath, char* buf, u32 size);
