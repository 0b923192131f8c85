// The glibc lookups of shim.h (libc.so only: libdl.so exports dlopen and
// dlsym itself and reaches glibc's its own way).
#define _GNU_SOURCE
#include <dlfcn.h>

#include "shim.h"

void* shimHostSymbol(void** slot, const char* name) {
  void* found = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (found) return found;
  static void* glibc;
  void* handle = __atomic_load_n(&glibc, __ATOMIC_ACQUIRE);
  if (!handle) {
    handle = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) shimFatal("stand-in libc: glibc's libc.so.6 is not loaded");
    __atomic_store_n(&glibc, handle, __ATOMIC_RELEASE);
  }
  found = dlsym(handle, name);
  if (!found) shimFatal("stand-in libc: glibc has no %s", name);
  __atomic_store_n(slot, found, __ATOMIC_RELEASE);
  return found;
}

void* shimGlobalData(const char* name) {
  void* found = dlsym(RTLD_DEFAULT, name);
  if (!found) shimFatal("stand-in libc: no %s in the process", name);
  return found;
}

