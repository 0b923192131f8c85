// The tag of this build, which every persistent-cache file carries: a saved
// image holds code and records of exactly one build.
#include "codecache/persistent_cache.h"

#if !VELMORA_STANDALONE
#include "velmora_build_tag.h"

const char kCacheBuildTag[kCacheBuildTagSize + 1] = VELMORA_BUILD_TAG;
static_assert(sizeof VELMORA_BUILD_TAG == kCacheBuildTagSize + 1, "32 hexadecimal characters");
#endif
