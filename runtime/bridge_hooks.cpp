#include "runtime/bridge_hooks.h"

namespace {

u32 noHostCode(u32) { return 0; }
u32 noThunkPage(u32) { return 0; }
u32 thunkTargetWord(u32 thunk) { return *(const u32*)(uptr)(thunk + 7); }
u32 noTrampolineAt(u32, u32*) { return 0; }
u32 noTrampoline(u32) { return 0; }
void ignoreUnalignedAccess() {}
u32 noThunkFor(u32, u32) { return 0; }
u32 nothingBound() { return 0; }

}  // namespace

NativeBridgeHooks nativeBridgeHooks = {
    noHostCode, noThunkPage, thunkTargetWord, noTrampolineAt, noTrampoline, ignoreUnalignedAccess,
    noThunkFor, nothingBound,
};

GuestLibraryRegionWord GuestLibraryRegion = {0, 0x14000000};
ImageRange ownImageRange = {0, 0};
u32 methodThunkAreaBase = 0;
u32 snapshotThreshold = 4095;
