#include "bridge/native/native_bridge_start.h"

#include "bridge/native/class_bridge.h"
#include "bridge/native/guest_dl.h"
#include "bridge/native/host_ranges.h"
#include "platform/platform.h"
#include "runtime/bridge_hooks.h"
#include "runtime/rtlibc.h"
#include "runtime/log.h"
#include "runtime/mem_syscalls.h"
#include "runtime/syscall.h"

namespace {
enum : u32 { kMessageRegionReservation = 3694 };
}

void initNativeBridge() {
  u32 base = emulateMmap(kGuestLibraryRegionHint, kGuestLibraryRegionSize, kProtNone,
                         kMapPrivate | kMapAnonymous, (u32)-1, 0);
  if (base == (u32)-1) {
    logPrintf(kFatal001, kMessageRegionReservation);
    fatalStop();
  }
  GuestLibraryRegion.base = base;
  GuestLibraryRegion.size = kGuestLibraryRegionSize;
  initLibraryLists();
  buildHostRangeTable();
  resetClassBridgeTable();
  findOwnLibraryRange();
}

char OwnLibraryPath[64];

void findOwnLibraryRange() {
  // The anchors: two functions of the library's own text.
  u32 anchor = (u32)(uptr)&initNativeBridge;
  if (!OwnLibraryPath[0]) {
    const char* path = platform.libraryPathOf(anchor);
    if (path) rtStrncpy(OwnLibraryPath, path, sizeof OwnLibraryPath - 1);
  }
  if (ownImageRange.size) return;
  u32 handle = OwnLibraryPath[0] ? platform.openLibrary(OwnLibraryPath) : 0;
  u32 size = 0;
  u32 base = handle ? platform.libraryRange(handle, &size) : 0;
  u32 second = (u32)(uptr)&findOwnLibraryRange;
  if (!base || anchor - base >= size || second - base >= size) fatalStop();
  ownImageRange.base = base;
  ownImageRange.size = size;
}
