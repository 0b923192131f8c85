// Stand-in until the helper segment and its copy exist: no copy is in use,
// so every address reaches generated code unchanged.
#include "xlate/isel/simd_pool.h"

__attribute__((weak)) u32 helperAddress(u32 address) { return address; }
