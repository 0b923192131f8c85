// The system libraries that the bridge knows by file name: which of them
// the device's x86 build stands behind (their ARM stub libraries' functions
// call it), whose ARM constructors run, and which bring C++ class bridging
// to the libraries that need them.
#pragma once

#include "runtime/types.h"

enum : u32 {
  kPolicyHostProvided = 1u << 0,
  kPolicyRunConstructors = 1u << 1,
  kPolicyClassBridging = 1u << 2,
  kLibraryPolicyRows = 88,
};

struct LibraryPolicyRow {
  const char* name;
  u32 flags;
};
extern const LibraryPolicyRow LibraryPolicyTable[kLibraryPolicyRows];

// The row of a path's file name, or null.
const LibraryPolicyRow* findLibraryPolicy(const char* path);
u32 isPolicyLibrary(const char* path);
u32 isHostBackedLibrary(const char* path);
