// The ThreadBlock words that the back end's generated code addresses from
// EBP: the homes of the guest registers in the GuestCpuState and the spill,
// scratch and save words of the ThreadRuntimeArea. Every displacement comes
// from the one layout in runtime/thread_block.h; the assertions pin the
// values that the emitted bytes (and the tests' golden text) depend on.
#pragma once

#include "runtime/thread_block.h"

enum : u32 {
  kHomeR0 = CPU_OFF(r),                         // r[n] at kHomeR0 + 4n
  kHomeFlags = CPU_OFF(flags),                  // the LAHF/SETO flag word
  kHomeD0 = CPU_OFF(d),                         // D0-D31: Sn at +4n, Dn at +8n, Qn at +16n
  kHomeVectorEnd = kHomeD0 + 32 * 8,
  kHomeVfpCodes = CPU_OFF(fpStride),            // {stride, length}, one 16-bit word
  kHomeMxcsrImage = CPU_OFF(mxcsrImage),        // the guest's MXCSR while host code runs
  kGprSpill0 = AREA_OFF(gprSpill),              // 32 words
  kScratchSave0 = AREA_OFF(scratchSave),        // 8 words by x86 number
  kSavedEax = AREA_OFF(savedEax),               // register-save words: EAX, ECX, EDX
  kSavedEcx = AREA_OFF(savedEcx),
  kSavedEdx = AREA_OFF(savedEdx),
  kScratchWordsEnd = kScratchSave0 + 16 * 4,    // the 16 tracked scratch words end here
  kXmmSpill0 = AREA_OFF(xmmSpill),              // 32 slots of 16 bytes
  kXmmScratchSave = AREA_OFF(xmmScratchSave),   // a borrowed XMM register
  kCurrentBlockWord = AREA_OFF(currentBlock),
  kInterpretNextRun = AREA_OFF(forceInterpret),
  kGuestPcHome = kHomeR0 + 15 * 4,
  kGuestSpHome = kHomeR0 + 13 * 4,
};

static_assert(kHomeR0 == 0x30, "r0 home");
static_assert(kHomeFlags == 0x70, "flag word");
static_assert(kHomeMxcsrImage == 0x190, "MXCSR image");
static_assert(kHomeD0 == 0x90 && kHomeD0 % 16 == 0, "vector homes, 16-byte aligned");
static_assert(kHomeVfpCodes == 0x198, "stride and length codes");
static_assert(CPU_OFF(fpLen) == kHomeVfpCodes + 1, "length code follows the stride code");
static_assert(kGprSpill0 == 0x1c0, "gprSpill");
static_assert(kScratchSave0 == 0x240 && kScratchSave0 == kGprSpill0 + 32 * 4, "scratchSave");
static_assert(kSavedEax == 0x260 && kSavedEcx == 0x264 && kSavedEdx == 0x268, "register-save words");
static_assert(kScratchWordsEnd == 0x280 && kScratchWordsEnd == kXmmSpill0, "scratch words end at xmmSpill");
static_assert(kXmmSpill0 % 16 == 0, "xmmSpill 16-byte aligned");
static_assert(kXmmScratchSave == 0x480 && kXmmScratchSave == kXmmSpill0 + 32 * 16, "xmmScratchSave");
static_assert(kCurrentBlockWord == 0x528, "current-block word");
static_assert(kInterpretNextRun == 0x548, "interpret-next-run flag");

// Home displacement of guest core register rn and of the vector views.
VM_INLINE constexpr u32 homeOfCoreReg(u32 n) { return kHomeR0 + 4 * n; }
VM_INLINE constexpr u32 gprSpillSlot(u32 k) { return kGprSpill0 + 4 * k; }
VM_INLINE constexpr u32 xmmSpillSlot(u32 k) { return kXmmSpill0 + 16 * k; }
