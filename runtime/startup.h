// Runtime start-up: the code-cache area and its layout (translation area,
// page region, runtime heap), the once-words, the guest memory-layout
// settings: the steps of which compose/startup.h builds the start-up of
// libvelmora and of velmora.
#pragma once

#include "runtime/types.h"

enum : u32 {
  kCodeCacheAreaHint = 0x18000000,
  kCodeCacheAreaSize = 0x4100000,           // 65 MB
  kCodeCacheAreaAlign = 0x4000,             // 16 KB
  kTranslationAreaPart = 0x2000000,         // first 32 MB: readable, writable, executable
  kPageRegionOffset = 0x2000000,            // second 32 MB: page region 0
  kRuntimeHeapOffset = 0x4000000,           // last 1 MB: the runtime heap's arena
  kRuntimeHeapArenaSize = 0x100000,
#if VELMORA_STANDALONE
  kRuntimeStateRecordSize = 196992,
#else
  kRuntimeStateRecordSize = 220328,
#endif
  kDefaultLargeMapHint = 0x400000,
  kDefaultGuestImageBase = 0x400000,
  kDefaultGuestImageSize = 0x3C00000,
};

// The once-words: initStarted is taken by compare-and-swap, initDone set
// as the last step; a second caller sleeps on initDone until then.
extern volatile u32 initStarted;
extern volatile u32 initDone;
// The persistent translation cache switch (1 in the initial data).
extern u32 persistentCacheEnabled;
// Guest memory-layout settings, written at the top of every start-up call.
extern u32 LargeMapHint;
extern u32 guestImageBase;
extern u32 guestImageSize;
// The handle of the host C library (libvelmora; 0 in velmora).
extern u32 libcHandle;

struct CodeCacheArea {
  u32 base;
  u32 size;
};
extern CodeCacheArea codeCacheArea;
extern u32 helperCopyBase;
extern u32 helperCopySize;
extern u32 translationAreaStart;
extern u32 translationAreaSize;
// Where placeRuntimeState put the RuntimeStateRecord.
extern u32 runtimeStateRecord;

// The guest's CPU feature word (runtime/cpu_features.h) as the auxiliary
// vector shows it: 0 when it is not known.
u32 guestHwcapOrZero();

void writeGuestLayoutSettings();
// Takes the start flag; false (after waiting for the first caller to
// finish) when another caller had it already.
bool beginRuntimeStart();
void finishRuntimeStart();
// Maps the 65 MB code-cache area at the hint, 16 KB aligned, makes its first
// 32 MB executable and records it; returns the base. A failed mapping logs
// the numbered message (224, or 236 for the larger retry) and stops, and so
// does a first 32 MB that cannot be made executable (238).
u32 mapCodeCacheArea();
// Gives the second 32 MB of the area to the page region and its last 1 MB to
// the runtime heap; sets the guest block size and empties the thread list.
void layOutRuntimeMemory(u32 areaBase);

// Puts the RuntimeStateRecord at areaStart; returns its size.
u32 placeRuntimeState(u32 areaStart, u32 areaEnd);
// The start sequence of the subsystems over the area (startTranslator,
// runtimeStartStep) and the two one-time initialisations are in
// compose/startup.h.
