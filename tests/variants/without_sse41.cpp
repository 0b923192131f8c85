// With velmora_hot1: a processor that reports no SSE4.1, which translated
// code never needs.
#include "runtime/host_features.h"

HostCpuidFeatures hostCpuidMask = {~(1u << 19), ~0u};
