// The structural check of a saved translation-area image (libvelmora only)
// and its preparation for this process. A persistent-cache load
// decompresses the image into scratch memory; before it is copied into the
// translation area at the address it was saved from, checkCacheImage proves
// that every table, list and record the runtime follows stays inside the
// image and agrees with the others, so that a damaged or crafted file can
// neither send the runtime through a wild pointer nor round a cycle.
// prepareCacheImage then clears what belonged to the process that saved it
// (lock words, function pointers, runtime-heap pointers, pins, time stamps).
#pragma once

#include "runtime/types.h"

#if !VELMORA_STANDALONE

enum : u32 {
  // The image does not describe a consistent code cache (logged with
  // "Warning error (ID:0x014%05x).\n" by the caller).
  kCacheImageInconsistent = 1245,
};

// image holds size bytes that are to be copied to areaStart (the address A
// of the image is at image + (A - areaStart)); areaEnd is the end of the
// translation area. 0 when the image may be adopted, else
// kCacheImageInconsistent. Reads nothing outside image[0, size).
u32 checkCacheImage(const u8* image, u32 size, u32 areaStart, u32 areaEnd);

// After a successful check, still on scratch memory: frees every lock word,
// clears the function pointers, the arena chunk pool's heap pointers and
// its ready flag, the eviction walk's position, the block pins and the
// exits' busy bits, the row memos, the side-hash links of spare entries
// (the side hash is not saved), the code chunks' time stamps (this
// process's clock is another) and the library region's base.
void prepareCacheImage(u8* image, u32 size, u32 areaStart);

#endif
