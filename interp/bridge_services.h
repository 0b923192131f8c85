// What the interpreter uses of the native library bridge: the host code
// and thunk tests of the pc kinds, the guest library region, the snapshot
// threshold and the hook before a refused unaligned transfer. Until the
// bridge exists these are weak stand-ins: no host code ranges, no thunks,
// no method-thunk area.
#pragma once

#include "runtime/types.h"

// 1 when the address lies in a known host executable range.
u32 isHostCodeAddress(u32 address);
// 1 when the address lies in one of the GuestThunk pages.
u32 isInThunkPage(u32 address);
// The guest function that the GuestThunk at the address stands for.
u32 thunkGuestTarget(u32 thunk);
// For a guest word that is a resolved library-call trap word, the host
// address of its LibraryCallTrampoline (index in *index); else 0. The
// trampoline of a resolved LibraryCallTable index, or 0.
u32 trampolineAtGuestAddress(u32 address, u32* index);
u32 trampolineForIndex(u32 index);
// Called just before a refused misaligned doubleword or multiple transfer
// is reported; does nothing.
void onUnalignedGuestAccess();

struct GuestLibraryRegionWord {
  u32 base;
  u32 size;
};
extern GuestLibraryRegionWord GuestLibraryRegion;
// The runtime image's own range {base, size}.
struct ImageRange {
  u32 base;
  u32 size;
};
extern ImageRange ownImageRange;
// Base of the MethodThunkArea (0 until it is made) and its size.
extern u32 methodThunkAreaBase;
enum : u32 { kMethodThunkAreaSize = 0xE0000 };
// Library loader's snapshot threshold (4,095 at start).
extern u32 snapshotThreshold;
// Range of the guest program image (start-up).
extern u32 guestImageBase;
extern u32 guestImageSize;
