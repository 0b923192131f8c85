#include "runtime/host_features.h"

#include "runtime/rtlibc.h"
#include "runtime/syscall.h"

// Weak: test builds of velmora link a mask that hides features from the
// answer (a processor without SSSE3 or SSE4.1).
__attribute__((weak)) HostCpuidFeatures hostCpuidMask = {~0u, ~0u};

HostCpuidFeatures hostCpuidFeatures() {
  u32 a = 1, b, c, d;
  __asm__ volatile("cpuid" : "+a"(a), "=b"(b), "=c"(c), "=d"(d));
  return HostCpuidFeatures{c & hostCpuidMask.ecx, d & hostCpuidMask.edx};
}

const char* missingHostSimdFeature(HostCpuidFeatures f) {
  if (!((f.edx >> 26) & 1)) return "SSE2";
  if (!(f.ecx & 1)) return "SSE3";
  if (!((f.ecx >> 9) & 1)) return "SSSE3";
  return nullptr;
}

void requireHostSimdFeatures(HostCpuidFeatures f, int fd) {
  const char* missing = missingHostSimdFeature(f);
  if (!missing) return;
  const char* parts[3] = {"velmora: this processor lacks ", missing, ", which velmora needs\n"};
  for (const char* p : parts) sysWrite(fd, p, rtStrlen(p));
  sysExitGroup(255);
}
u32 isModel5DProcessor = 0;
