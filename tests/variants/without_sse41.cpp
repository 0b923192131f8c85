// With velmora_hot1: a processor that reports no SSE4.1, so translated code
// takes the SSE2 sequences where it would use an SSE4.1 instruction.
#include "runtime/host_features.h"

HostCpuidFeatures hostCpuidMask = {~(1u << 19), ~0u};
