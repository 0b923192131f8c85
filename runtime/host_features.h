// The x86 processor features that the system relies on: generated code,
// the SimdHelper routines and the interpreter's NEON unit use SSE2, SSE3
// (MOVDDUP, HADDPS) and SSSE3 (PSHUFB, PALIGNR, PABS*, PHADD*, PSIGNB)
// without a fallback. A processor without them is refused at start-up,
// before any guest code runs, with the name of what is missing; SSE4.1 is
// never required.
#pragma once

#include "runtime/types.h"

struct HostCpuidFeatures {
  u32 ecx;  // cpuid leaf 1 ECX: bit 0 SSE3, bit 9 SSSE3, bit 19 SSE4.1
  u32 edx;  // cpuid leaf 1 EDX: bit 26 SSE2
};

// cpuid leaf 1, less the features that hostCpuidMask hides (none in
// velmora).
HostCpuidFeatures hostCpuidFeatures();
extern HostCpuidFeatures hostCpuidMask;
// The name of the first required feature that the words lack ("SSE2",
// "SSE3", "SSSE3"), or null when all are there.
const char* missingHostSimdFeature(HostCpuidFeatures f);
// Start-up: when a required feature is missing, writes
// "velmora: this processor lacks <feature>, which velmora needs\n" to the
// descriptor and ends the process with exit status 255; else returns.
void requireHostSimdFeatures(HostCpuidFeatures f, int fd);

// Set at start-up on processors of family 6, model 0x5D (0 elsewhere).
extern u32 isModel5DProcessor;
