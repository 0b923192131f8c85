// The stand-in libdl.so: glibc's dynamic linker interface (libc.so.6,
// DT_NEEDED) with bionic's 32-bit constants, which differ: RTLD_NOW is 0
// and RTLD_GLOBAL 2 (glibc: 2 and 0x100), RTLD_DEFAULT is 0xffffffff and
// RTLD_NEXT 0xfffffffe (glibc: 0 and 0xffffffff, bionic's RTLD_DEFAULT).
// dlopen and dlsym convert them, dlerror also reports the refusals made
// here, android_dlopen_ext takes a plain load or a descriptor at offset 0.
// dlclose, dladdr and dl_iterate_phdr (Dl_info and dl_phdr_info have one
// layout in both) are glibc's. dl_unwind_find_exidx exists only for ARM.
//
// This library exports dlopen and dlsym itself, so it reaches glibc's
// through dlvsym on glibc's handle (dlmopen and dlvsym are not bionic
// names here).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

#include "shim.h"

typedef void* (*DlopenFn)(const char*, int);
typedef void* (*DlsymFn)(void*, const char*);
typedef char* (*DlerrorFn)(void);

static void* glibcSymbol(const char* name) {
  static void* glibc;
  if (!glibc) glibc = dlmopen(LM_ID_BASE, "libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
  void* found = glibc ? dlvsym(glibc, name, "GLIBC_2.34") : NULL;
  if (!found) shimFatal("stand-in libdl: glibc's %s is not found", name);
  return found;
}
#define GLIBC_DL(type, name) ((type)glibcSymbol(#name))

static __thread char pendingError[128];
static __thread int hasPendingError;

static void* refuse(const char* message, unsigned value) {
  snprintf(pendingError, sizeof pendingError, message, value);
  hasPendingError = 1;
  return NULL;
}

static int hostMode(int flags) {
  int known = BIONIC_RTLD_LAZY | BIONIC_RTLD_GLOBAL | BIONIC_RTLD_NOLOAD | BIONIC_RTLD_NODELETE;
  if (flags & ~known) return -1;
  int mode = (flags & BIONIC_RTLD_LAZY) ? RTLD_LAZY : RTLD_NOW;
  if (flags & BIONIC_RTLD_GLOBAL) mode |= RTLD_GLOBAL;
  if (flags & BIONIC_RTLD_NOLOAD) mode |= RTLD_NOLOAD;
  if (flags & BIONIC_RTLD_NODELETE) mode |= RTLD_NODELETE;
  return mode;
}

void* bn_dlopen(const char* path, int flags) BIONIC_EXPORT(dlopen);
void* bn_dlopen(const char* path, int flags) {
  int mode = hostMode(flags);
  if (mode < 0) return refuse("invalid flags to dlopen: %x", (unsigned)flags);
  hasPendingError = 0;
  return GLIBC_DL(DlopenFn, dlopen)(path, mode);
}

void* bn_dlsym(void* handle, const char* name) BIONIC_EXPORT(dlsym);
void* bn_dlsym(void* handle, const char* name) {
  if (!handle) return refuse("dlsym failed: library handle is null%.0u", 0);
  if (!name) return refuse("dlsym failed: symbol name is null%.0u", 0);
  hasPendingError = 0;
  if (handle == BIONIC_RTLD_DEFAULT) handle = RTLD_DEFAULT;
  else if (handle == BIONIC_RTLD_NEXT) handle = RTLD_NEXT;
  return GLIBC_DL(DlsymFn, dlsym)(handle, name);
}

char* bn_dlerror(void) BIONIC_EXPORT(dlerror);
char* bn_dlerror(void) {
  if (hasPendingError) {
    hasPendingError = 0;
    return pendingError;
  }
  return GLIBC_DL(DlerrorFn, dlerror)();
}

// android_dlextinfo: flags (64 bits), reserved address and size, relro fd,
// library fd, library fd offset (64 bits), namespace.
typedef struct {
  uint64_t flags;
  void* reservedAddress;
  size_t reservedSize;
  int relroFd;
  int libraryFd;
  int64_t libraryFdOffset;
  void* libraryNamespace;
} BionicDlextinfo;
#define ANDROID_DLEXT_USE_LIBRARY_FD 0x10

void* bn_android_dlopen_ext(const char* path, int flags, const BionicDlextinfo* info)
    BIONIC_EXPORT(android_dlopen_ext);
void* bn_android_dlopen_ext(const char* path, int flags, const BionicDlextinfo* info) {
  if (!info || info->flags == 0) return bn_dlopen(path, flags);
  if (info->flags != ANDROID_DLEXT_USE_LIBRARY_FD || info->libraryFdOffset != 0)
    return refuse("android_dlopen_ext: unsupported flags %x", (unsigned)info->flags);
  char byFd[32];
  snprintf(byFd, sizeof byFd, "/proc/self/fd/%d", info->libraryFd);
  return bn_dlopen(byFd, flags);
}
