// Weak stand-ins of the interpreter services the VFP unit calls, until the
// table path is merged: ARM condition field only, SIGILL, no pc set.
#include "interp/vfp_pending.h"

#include "runtime/runloop.h"

__attribute__((weak)) u32 instructionConditionPassed(u32 word, GuestCpuState* s, u32) {
  u32 c = word >> 28;
  bool r;
  switch (c >> 1) {
    case 0: r = s->z; break;
    case 1: r = s->c; break;
    case 2: r = s->n; break;
    case 3: r = s->v; break;
    case 4: r = s->c && !s->z; break;
    case 5: r = s->n == s->v; break;
    case 6: r = !s->z && s->n == s->v; break;
    default: return 1;
  }
  return (c & 1) ? !r : r;
}
__attribute__((weak)) void interpUndefined32(GuestCpuState* s) {
  s->r[15] -= 4;
  raiseGuestSigill(0);
}
__attribute__((weak)) void addNoTranslatePc(u32) {}
__attribute__((weak)) void onUnalignedGuestAccess() {}
