#include "runtime/random.h"

#include "runtime/syscall.h"

const char randomDevicePath[] = "/dev/urandom";

namespace {
const u32 kErrIntr = (u32)-4;
}  // namespace

bool readRandomBytes(u8* out, u32 n) {
  u32 got = 0;
  while (got < n) {
    u32 r = sys3(kSysGetrandom, ptrArg(out + got), n - got, 0);
    if (r == kErrIntr) continue;
    if (isSyscallError(r) || r == 0) break;
    got += r;
  }
  if (got == n) return true;
  u32 fd = sysOpen(randomDevicePath, kORdonly, 0);
  if (isSyscallError(fd)) return false;
  got = 0;
  while (got < n) {
    u32 r = sysRead((int)fd, out + got, n - got);
    if (r == kErrIntr) continue;
    if (isSyscallError(r) || r == 0) break;
    got += r;
  }
  sysClose((int)fd);
  return got == n;
}
