/*
 * Fills the hook table with default functions that find no translated code, so every entry is
 * callable before start-up replaces it.
 */
#include "runtime/translated_code.h"

namespace {

u32 noGuestPc(u32) { return 0; }
// Zero would not do here: it is kGuestStateInexact, which claims a map exists.
u32 noStateMap(u32, const HostRegisterState*) { return kGuestStateNoMap; }
u32 nothingApplied(u32, const u32*, u32*) { return 0; }
bool noLookupStub(u32) { return false; }
u32 sameAddress(u32 address) { return address; }
u32 noBlockToPin(u32, u32) { return 0; }
void noBlockToUnpin(u32, u32) {}
void noBranchCache(ThreadRuntimeArea*) {}

}  // namespace

// Entries match the struct's fields by position; swapping noGuestPc and sameAddress, which share a
// signature, would still compile.
TranslatedCodeHooks translatedCode = {
    noGuestPc, noStateMap, noStateMap, nothingApplied, noLookupStub, sameAddress,
    noBlockToPin, noBlockToUnpin, noBranchCache,
};
