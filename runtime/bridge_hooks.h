// What the lower floors ask of the native library bridge (libvelmora's): the
// host-code and thunk tests of the pc kinds, the resolved library-call
// trampolines, the wrapping of a guest function into a host-callable thunk,
// whether host libraries are bound, and the hook before a refused unaligned
// transfer. The record starts with the answers of a process without the
// bridge (no host code ranges, no thunks, nothing bound); libvelmora's
// start-up puts the bridge's functions in it. Beside it, the address ranges
// that the bridge lays out and the lower floors read.
#pragma once

#include "runtime/types.h"

struct NativeBridgeHooks {
  // 1 when the address lies in a known host executable range.
  u32 (*isHostCodeAddress)(u32 address);
  // 1 when the address lies in one of the GuestThunk pages.
  u32 (*isInThunkPage)(u32 address);
  // The guest function that the GuestThunk at the address stands for.
  u32 (*thunkGuestTarget)(u32 thunk);
  // For a guest word that is a resolved library-call trap word, the host
  // address of its LibraryCallTrampoline (index in *index); else 0.
  u32 (*trampolineAtGuestAddress)(u32 address, u32* index);
  // The trampoline of a resolved LibraryCallTable index, or 0.
  u32 (*trampolineForIndex)(u32 index);
  // Called just before a refused misaligned doubleword or multiple
  // transfer is reported.
  void (*onUnalignedGuestAccess)();
  // A host-callable GuestThunk for the guest function at target, or 0.
  u32 (*wrapGuestFunction)(u32 target, u32 kind);
  // Whether a host library other than libc.so and libz.so has been bound
  // for ARM code (blocks then get a spare entry for an alias).
  u32 (*hostLibrariesBound)();
  // Makes the callback words at bytes 32 and 36 of the records at r0
  // (mask bit 0) and r1 (bit 1) host-callable.
  void (*patchCallbackRecords)(u32 r0, u32 r1, u32 mask);
};
extern NativeBridgeHooks nativeBridgeHooks;

// The lower floors call the bridge through these.
VM_INLINE u32 isHostCodeAddressHook(u32 address) { return nativeBridgeHooks.isHostCodeAddress(address); }
VM_INLINE u32 isInThunkPageHook(u32 address) { return nativeBridgeHooks.isInThunkPage(address); }
VM_INLINE u32 thunkGuestTargetHook(u32 thunk) { return nativeBridgeHooks.thunkGuestTarget(thunk); }
VM_INLINE u32 trampolineAtGuestAddressHook(u32 address, u32* index) {
  return nativeBridgeHooks.trampolineAtGuestAddress(address, index);
}
VM_INLINE u32 trampolineForIndexHook(u32 index) { return nativeBridgeHooks.trampolineForIndex(index); }
VM_INLINE void onUnalignedGuestAccessHook() { nativeBridgeHooks.onUnalignedGuestAccess(); }
VM_INLINE u32 wrapGuestFunctionHook(u32 target, u32 kind) { return nativeBridgeHooks.wrapGuestFunction(target, kind); }
VM_INLINE u32 hostLibrariesBoundHook() { return nativeBridgeHooks.hostLibrariesBound(); }

// What the library-call trampolines of the helper segment read: the
// LibraryCallTable (0 until the bridge starts), the CodeChangeCounter and
// the GlobalStopLock. One record, found pc-relatively, so that a trampoline
// needs one address computation for all three.
struct TrampolineGlobals {
  u32 libraryCallTable;
  volatile u32* codeChangeCounter;
  volatile u64* globalStopLock;
};
extern "C" TrampolineGlobals trampolineGlobals;
// The routines that the trampolines call (C convention, from the helper
// segment): a guest function wrapped into a host-callable thunk; the
// callback records of the patching signatures; and the argument guard,
// 1 when the callback word at byte 36 of the record (0 is no record) still
// lies in the guest library region, so that the slow path must wrap it.
extern "C" {
u32 trampolineWrapGuestFunction(u32 target, u32 kind);
void trampolinePatchRecords(u32 r0, u32 r1, u32 mask);
u32 trampolineGuardHolds(u32 record);
}

struct GuestLibraryRegionWord {
  u32 base;
  u32 size;
};
// The reservation in which ARM libraries are placed (base 0 until made).
extern GuestLibraryRegionWord GuestLibraryRegion;
VM_INLINE bool inGuestLibraryRegion(u32 v) { return v - GuestLibraryRegion.base < GuestLibraryRegion.size; }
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
