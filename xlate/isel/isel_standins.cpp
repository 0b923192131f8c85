// Weak stand-ins for what instruction selection takes from subsystems that
// are not built yet: the helper segment's string routines, the library-call
// trampolines (the native bridge) and the NEON lowering. Each is replaced by the real definition
// when that subsystem lands; until then a unit that needs a missing
// lowering is left to the interpreter.
#include "codecache/code_cache_services.h"
#include "xlate/isel/isel.h"
#include "xlate/isel/isel_externals.h"

#define WEAK __attribute__((weak))

extern "C" {
WEAK void helperMemcpy() { fatalInternalError(); }
WEAK void helperMemmove() { fatalInternalError(); }
WEAK void helperMemset() { fatalInternalError(); }
WEAK void helperBzero() { fatalInternalError(); }
WEAK void helperStrcmp() { fatalInternalError(); }
WEAK void helperMemcmp() { fatalInternalError(); }
WEAK void helperStrncmp() { fatalInternalError(); }
}

// The helper segment's string routines define this as 1; until they do,
// calls of the string and memory routines stay calls of the guest's own.
WEAK u32 helperStringRoutinesPresent() { return 0; }

WEAK u32 rtTrampolineForIndex(u32) { return 0; }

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
