// The native library bridge's part of libvelmora's start-up.
#pragma once

#include "runtime/types.h"

enum : u32 {
  kGuestLibraryRegionHint = 0x4000000,
  kGuestLibraryRegionSize = 0x14000000,
};

// Reserves the GuestLibraryRegion (no access, asked for at 0x4000000); a
// failure stops the process with message 3694.
void initNativeBridge();
