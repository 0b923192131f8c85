// The host dynamic linker's C interface, as both back ends link it (bionic's
// libdl and glibc both give these names).
#pragma once

#include "runtime/types.h"

extern "C" {
void* dlopen(const char* file, int mode);
void* dlsym(void* handle, const char* name);
char* dlerror();
int dlclose(void* handle);
struct DlInfo {
  const char* fileName;
  void* fileBase;
  const char* symbolName;
  void* symbolAddress;
};
int dladdr(const void* address, DlInfo* info);
}

// The lookups that both back ends make alike.
VM_INLINE u32 findHostSymbol(u32 handle, const char* symbol) {
  return (u32)(uptr)dlsym((void*)(uptr)handle, symbol);
}
VM_INLINE const char* hostLinkerError() {
  const char* e = dlerror();
  return e ? e : "";
}
VM_INLINE void closeHostLibrary(u32 handle) { dlclose((void*)(uptr)handle); }
VM_INLINE const char* hostLibraryPathOf(u32 address) {
  DlInfo info;
  return dladdr((const void*)(uptr)address, &info) ? info.fileName : nullptr;
}
VM_INLINE bool describeHostAddress(u32 address, u32 info[4]) {
  DlInfo d;
  if (!dladdr((const void*)(uptr)address, &d)) return false;
  info[0] = (u32)(uptr)d.fileName;
  info[1] = (u32)(uptr)d.fileBase;
  info[2] = (u32)(uptr)d.symbolName;
  info[3] = (u32)(uptr)d.symbolAddress;
  return true;
}
