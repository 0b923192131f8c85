#include "interp/interp_handlers.h"

// Until the VFP interpreter exists a VFP instruction is undefined for the
// guest.
__attribute__((weak)) void execVfp(u32, u32, const DecodeInfo*, u32, const u32*, GuestCpuState* state) {
  interpUndefined32(state);
}
