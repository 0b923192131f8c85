// The start-up of the whole system: the subsystems' start sequence over
// the code-cache area, libvelmora's one-time initialisation and velmora's.
#pragma once

#include "runtime/types.h"

// The code cache over [areaStart, areaEnd) of the translation area: the
// RuntimeStateRecord at its start, then the allocator, the lookup tables,
// the arena chunk pool and the global branch-target cache.
void startTranslator(u32 areaStart, u32 areaEnd);
// startTranslator, then the interpreter's profile tables and the
// translator's globals; returns 1.
u32 runtimeStartStep(u32 areaStart, u32 areaEnd);

#if VELMORA_STANDALONE
// velmora's one-time start-up (the standalone form of the library's
// initialisation); returns 1.
u32 initRuntimeStandalone();
#else
// libvelmora's one-time initialisation; returns 1 (failures stop the
// process).
u32 initRuntimeOnce();
#endif
