#include "interp/neon_unit.h"

#include "interp/interp_step.h"

// Until the NEON unit exists every Advanced SIMD instruction is undefined
// for the guest.
__attribute__((weak)) void neonExecute(u32, const DecodeInfo*, u32, const u32*, u32 length, GuestCpuState* state) {
  interpUndefinedInstruction(state, length);
}
