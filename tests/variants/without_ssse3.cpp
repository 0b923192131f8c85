// velmora_nossse3: velmora on a processor that reports no SSSE3, which
// must stop before the guest runs, naming the feature.
#include "runtime/host_features.h"

HostCpuidFeatures hostCpuidMask = {~(1u << 9), ~0u};
