// The native library bridge's part of libvelmora's start-up.
#pragma once

#include "runtime/types.h"

enum : u32 {
  kGuestLibraryRegionHint = 0x4000000,
  kGuestLibraryRegionSize = 0x14000000,
};

// Reserves the GuestLibraryRegion (no access, asked for at 0x4000000; a
// failure stops the process with message 3694), builds the table of host
// code ranges and finds the library's own file and range.
void initNativeBridge();
// The runtime library's own path (at most 63 characters) and its range in
// ownImageRange, through the platform linker; a range that does not hold
// the library's own functions stops the process.
extern char OwnLibraryPath[64];
void findOwnLibraryRange();
