// Weak stand-ins for what instruction selection takes from subsystems that
// are not built yet: the helper-segment stubs and string routines (the code
// cache), the page references, the library-call trampolines (the guest
// runtime) and the NEON lowering. Each is replaced by the real definition
// when that subsystem lands; until then a unit that needs a missing
// lowering is left to the interpreter.
#include "codecache/code_cache_services.h"
#include "xlate/isel/isel.h"
#include "xlate/isel/isel_externals.h"

#define WEAK __attribute__((weak))

extern "C" {
WEAK void lookupIndirectBranch() { fatalInternalError(); }
WEAK void exitToRedispatch() { fatalInternalError(); }
WEAK void exitForSyscall() { fatalInternalError(); }
WEAK void exitGuestReturned() { fatalInternalError(); }
WEAK void exitForJniEnvCall() { fatalInternalError(); }
WEAK void exitForJavaVmCall() { fatalInternalError(); }
WEAK void exitForLibraryCall() { fatalInternalError(); }
WEAK void exitForSlCall() { fatalInternalError(); }
WEAK void exitForXaCall() { fatalInternalError(); }
WEAK void helperMemcpy() { fatalInternalError(); }
WEAK void helperMemmove() { fatalInternalError(); }
WEAK void helperMemset() { fatalInternalError(); }
WEAK void helperBzero() { fatalInternalError(); }
WEAK void helperStrcmp() { fatalInternalError(); }
WEAK void helperMemcmp() { fatalInternalError(); }
WEAK void helperStrncmp() { fatalInternalError(); }
}

WEAK u32 rtTrampolineForIndex(u32) { return 0; }

WEAK void addPageRef(InstallRecord* record, u32 address, u32 length) {
  for (u32 a = address & ~127u; a < address + length; a += 128) {
    s32 i = addPageRefByOffset(record, a, a);
    if (i >= 0) record->pages[i].lineMask |= 1u << ((a >> 7) & 31);
  }
}

// The lowering of the NEON translation: a unit that holds an Advanced SIMD
// instruction is given up and its code stays interpreted.
namespace {
VM_NORETURN void giveUpUnit() {
  TranslatorThreadState* s = currentTranslatorState();
  checkLimit(1, s->options0, s->options1, kAbandonStack);
  __builtin_unreachable();
}
}  // namespace

WEAK void lowerSimd(GuestInsn*, IrBlock*) { giveUpUnit(); }
