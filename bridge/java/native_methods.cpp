#include "bridge/java/native_methods.h"

#include "runtime/bridge_hooks.h"
#include "runtime/thread_block.h"

u32 isBeingRegistered(u32 address) {
  if (!hasThreadBlock(nullptr)) return 0;
  ThreadRecord* rec = currentThreadRecord();
  if (!rec->pendingNatives) return 0;
  const JniNativeMethodRow* rows = (const JniNativeMethodRow*)(uptr)rec->pendingNatives;
  for (u32 i = 0; i < rec->pendingNativeCount; i++)
    if (rows[i].fnPtr == address) return 1;
  return 0;
}

u32 isGuestNativeMethod(u32 address) {
  // Before the region is reserved (base 0) no address lies in it.
  const GuestLibraryRegionWord& region = GuestLibraryRegion;
  if (region.base != 0 && address - region.base < region.size) return 1;
  return isBeingRegistered(address);
}
