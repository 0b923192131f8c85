#include "runtime/host_features.h"

#include "runtime/rtlibc.h"
#include "runtime/syscall.h"

HostCpuidFeatures hostCpuidFeatures() {
  u32 a = 1, b, c, d;
  __asm__ volatile("cpuid" : "+a"(a), "=b"(b), "=c"(c), "=d"(d));
  return HostCpuidFeatures{c, d};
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
