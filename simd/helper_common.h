// What the SimdHelper sources share. These sources are not linked as they
// are: each is compiled on its own (no position-independent code, no
// builtins, no jump tables, no calls) into code whose bytes the helper
// segment carries (make_helper_blob.py checks the object: one text section,
// no relocation, no call, no other data; the integer object also no XMM or
// MMX register). So everything here is inline and nothing refers to an
// address outside the routine.
#pragma once

#include "runtime/fpscr.h"
#include "runtime/thread_block.h"
#include "simd/neon_float_flags.h"

#define SIMD_HELPER extern "C" __attribute__((used, noinline))
#define HELPER_INLINE inline __attribute__((always_inline))

// The calling thread's GuestCpuState, through FS:4 (ThreadBlock.guestState).
HELPER_INLINE GuestCpuState* helperGuestState() {
  GuestCpuState* s;
  __asm__ volatile("movl %%fs:4, %0" : "=r"(s));
  return s;
}

// A register of count D registers (one D or the two of a Q) from D number
// first, read into (or written from) words.
HELPER_INLINE void readRegs(const GuestCpuState* s, u32 first, u32 count, u64* out) {
  for (u32 i = 0; i < count; i++) out[i] = s->d[(first + i) & 31];
}
HELPER_INLINE void writeRegs(GuestCpuState* s, u32 first, u32 count, const u64* v) {
  for (u32 i = 0; i < count; i++) s->d[(first + i) & 31] = v[i];
}

// The exceptions of an Advanced SIMD float routine (FPSCR cumulative flag
// bits of simd/neon_float_flags.h) for the guest: IDC to GuestCpuState.fpIdc,
// the others into MXCSR, which holds the unit's flags until it leaves
// (translated code adds them to the guest's there). The routines run no SSE
// arithmetic of their own, so MXCSR is read once and written only when a
// flag is added.
HELPER_INLINE void helperFloatFlags(GuestCpuState* s, u32 flags) {
  if (flags & neon_flags::kIDC) s->fpIdc = 1;
  u32 add = mxcsrFlagsOf(flags);
  if (!add) return;
  u32 mx;
  __asm__ volatile("stmxcsr %0" : "=m"(mx));
  if ((mx | add) != mx) {
    mx |= add;
    __asm__ volatile("ldmxcsr %0" : : "m"(mx));
  }
}

HELPER_INLINE u64 laneMask(u32 w) { return w >= 64 ? ~0ull : (1ull << w) - 1; }
HELPER_INLINE u64 laneOf(u64 v, u32 i, u32 w) { return (v >> (i * w)) & laneMask(w); }
