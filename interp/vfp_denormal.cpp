#include "interp/vfp_ops.h"

u32 denormalGuardBegin() {
  u32 mx = readHostMxcsr();
  if (mx & kMxDAZ) loadHostMxcsr(mx | kMxDE);
  return mx;
}

void denormalGuardEnd(u32 before) {
  if (!(before & (kMxDAZ | kMxDE))) loadHostMxcsr(readHostMxcsr() & ~kMxDE);
}
