#include "runtime/bridge_hooks.h"

#include "runtime/guarded_copy.h"
#include "runtime/stop_world.h"

namespace {

u32 noHostCode(u32) { return 0; }
u32 noThunkPage(u32) { return 0; }
u32 thunkTargetWord(u32 thunk) { return *(const u32*)(uptr)(thunk + 7); }
u32 noTrampolineAt(u32, u32*) { return 0; }
u32 noTrampoline(u32) { return 0; }
void ignoreUnalignedAccess() {}
u32 noThunkFor(u32, u32) { return 0; }
u32 nothingBound() { return 0; }
void noRecordsToPatch(u32, u32, u32) {}

}  // namespace

NativeBridgeHooks nativeBridgeHooks = {
    noHostCode, noThunkPage, thunkTargetWord, noTrampolineAt, noTrampoline, ignoreUnalignedAccess,
    noThunkFor, nothingBound, noRecordsToPatch,
};

TrampolineGlobals trampolineGlobals = {0, &CodeChangeCounter, &GlobalStopLock};

u32 trampolineWrapGuestFunction(u32 target, u32 kind) { return wrapGuestFunctionHook(target, kind); }
void trampolinePatchRecords(u32 r0, u32 r1, u32 mask) { nativeBridgeHooks.patchCallbackRecords(r0, r1, mask); }
u32 trampolineGuardHolds(u32 record) {
  u32 word;
  // An unreadable record is left to the host function, as on the common path.
  if (!record || guardedReadWord(record + 36, &word) != 0) return 0;
  return inGuestLibraryRegion(word);
}

GuestLibraryRegionWord GuestLibraryRegion = {0, 0x14000000};
ImageRange ownImageRange = {0, 0};
u32 methodThunkAreaBase = 0;
u32 snapshotThreshold = 4095;
