/*
 * Supplies weak defaults, each of which gives way at link time to a strong definition of the same
 * symbol.
 */
#include "interp/bridge_services.h"

#define WEAK __attribute__((weak))

WEAK GuestLibraryRegionWord GuestLibraryRegion = {0, 0x14000000};
WEAK ImageRange ownImageRange = {0, 0};
WEAK u32 methodThunkAreaBase = 0;
WEAK u32 snapshotThreshold = 4095;
WEAK u32 guestImageBase = 0;
WEAK u32 guestImageSize = 0;

WEAK u32 isHostCodeAddress(u32) { return 0; }
WEAK u32 isInThunkPage(u32) { return 0; }
// Reads bytes 7 to 10 of the thunk, so that memory must be readable.
WEAK u32 thunkGuestTarget(u32 thunk) { return *(const u32*)(uptr)(thunk + 7); }
WEAK void onUnalignedGuestAccess() {}
// Leaves *index unwritten when it returns 0.
WEAK u32 trampolineAtGuestAddress(u32, u32*) { return 0; }
WEAK u32 trampolineForIndex(u32) { return 0; }
