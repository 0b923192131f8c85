/*
 * Builds device paths by putting a root prefix, fixed at compile time, before fixed paths.
 */
#include "runtime/device_paths.h"

#include "runtime/rtlibc.h"

#ifndef VELMORA_DEVICE_ROOT
#define VELMORA_DEVICE_ROOT ""
#endif

const char deviceRoot[] = VELMORA_DEVICE_ROOT;

const char* devicePath(const char* fixedPath, char* buf, u32 size) {
  rtSnprintf(buf, size, "%s%s", deviceRoot, fixedPath);
  return buf;
}
