// The guest's FPSCR as the guest state keeps it (composed from an MXCSR
// value and the FPSCR pieces of the GuestCpuState), and the MXCSR bits.
#pragma once

#include "runtime/thread_block.h"

// MXCSR bits.
enum : u32 {
  kMxIE = 0x0001,
  kMxDE = 0x0002,
  kMxZE = 0x0004,
  kMxOE = 0x0008,
  kMxUE = 0x0010,
  kMxPE = 0x0020,
  kMxDAZ = 0x0040,
  kMxMasks = 0x1F80,
  kMxRcShift = 13,
  kMxRcMask = 0x6000,
  kMxRcNearest = 0x0000,  // values of the rounding control
  kMxRcZero = 0x6000,
  kMxFZ = 0x8000,
  // The exception flags.
  kMxFlagBits = kMxIE | kMxDE | kMxZE | kMxOE | kMxUE | kMxPE,
};

// The FPSCR <-> MXCSR map. The FPSCR is never stored whole: it is composed
// from an MXCSR value (the live one during a run) and the FPSCR pieces of the
// guest state. The trap-enable bits (IDE, IXE, UFE, OFE, DZE, IOE) read as
// zero and ignore writes, as on ARMv7 cores without floating-point traps: the
// MXCSR image always keeps every exception masked, so guest floating point
// never raises a host SIGFPE.
u32 composeFpscr(const GuestCpuState* s, u32 mxcsr);
// The MXCSR image that stands for an FPSCR value: rounding mode, FZ (as FZ
// and DAZ), the cumulative flags, all exceptions masked.
u32 fpscrToMxcsr(u32 fpscr);
// Splits an FPSCR value into the guest state's pieces, mxcsrImage included
// (the live MXCSR is not touched).
void writeFpscrFields(GuestCpuState* s, u32 fpscr);

// The cumulative exception flags in MXCSR: FPSCR IOC (bit 0) is IE (bit 0);
// DZC, OFC, UFC and IXC (FPSCR bits 1-4) are ZE, OE, UE and PE (MXCSR bits
// 2-5). IDC (FPSCR bit 7) has no MXCSR flag of its own (see fpscr.cpp).
// mxcsrFlagsOf gives the MXCSR flags of FPSCR flag bits (the Advanced SIMD
// routines' neon_flags values are FPSCR bits), fpscrFlagsOf the FPSCR flags
// of MXCSR bits. Inline and free of calls: the SimdHelper routines use it.
VM_INLINE u32 mxcsrFlagsOf(u32 fpscr) { return (fpscr & 0x01) | ((fpscr & 0x1E) << 1); }
VM_INLINE u32 fpscrFlagsOf(u32 mxcsr) { return (mxcsr & 0x01) | ((mxcsr >> 1) & 0x1E); }

VM_INLINE u32 readHostMxcsr() {
  u32 m;
  __asm__ volatile("stmxcsr %0" : "=m"(m));
  return m;
}
VM_INLINE void loadHostMxcsr(u32 m) { __asm__ volatile("ldmxcsr %0" : : "m"(m) : "memory"); }
