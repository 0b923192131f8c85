#include "runtime/app_info.h"

#include "runtime/app_identity.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"

char AppInfoPath[256];

namespace {

enum : u32 {
  kAppInfoMode = 0600,
};

// Builds AppInfoPath when it is still empty; false while the package name
// or the data directory cannot be found, so that a later call tries again.
// Two threads that build it at once write the same characters.
bool haveAppInfoPath() {
  if (AppInfoPath[0]) return true;
  char packageName[256], dataDir[256];
  if (readPackageName(packageName, sizeof packageName) != 0) return false;
  if (buildAppDataDir(packageName, dataDir, sizeof dataDir) != 0) return false;
  rtSnprintf(AppInfoPath, sizeof AppInfoPath, "%s/.appInfo", dataDir);
  return true;
}

}  // namespace

u32 readAppInfo(s32* out) {
  if (!haveAppInfoPath()) return 0;
  u32 fd = sysOpen(AppInfoPath, kORdonly, 0);
  if (isSyscallError(fd)) return 0;
  s32 value;
  u32 n = sysRead((int)fd, &value, sizeof value);
  sysClose((int)fd);
  if (n != sizeof value) return 0;
  *out = value;
  return 1;
}

u32 writeAppInfo(s32 value) {
  if (!haveAppInfoPath()) return 0;
  u32 fd = sysOpen(AppInfoPath, kOWronly | kOCreat | kOTrunc, kAppInfoMode);
  if (isSyscallError(fd)) return 0;
  u32 n = sysWrite((int)fd, &value, sizeof value);
  sysClose((int)fd);
  return n == sizeof value ? 1 : 0;
}
