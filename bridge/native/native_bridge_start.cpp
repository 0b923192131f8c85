#include "bridge/native/native_bridge_start.h"

#include "runtime/bridge_hooks.h"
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
}
