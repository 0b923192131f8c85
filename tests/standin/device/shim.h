// Shared by the stand-in device libraries: how a bionic name is exported,
// how the glibc function of the same name is reached, and the fatal exit
// of a failed check.
//
// Every source is compiled with -fvisibility=hidden -fno-builtin; only the
// names declared with BIONIC_EXPORT are in the dynamic symbol table. An
// exported function has its own C name (bn_<name>) and takes the bionic
// name as its assembler name, so that glibc's declaration of the same name
// stays usable in the same file. A source never calls glibc by a name that
// the library exports: it goes through HOST(name), which looks the name up
// in glibc's libc.so.6 by handle. A name the library does not export is
// called directly: only glibc defines it. The libraries link with
// -Bsymbolic-functions, so a call of one of their own exports (strlcat
// calling strlcpy) stays inside the library; they do not use -Bsymbolic,
// whose DT_SYMBOLIC would put the library before glibc in its own
// dlsym(RTLD_DEFAULT) lookups.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "bionic_abi.h"

#define BIONIC_EXPORT(name) __asm__(#name) __attribute__((visibility("default"), used))
// An exported data object that the library's own code also uses: the code
// uses the file-local `local`, the export is an alias of it, so that the
// code's references need no dynamic lookup (which would reach glibc's
// objects of the same name, like sys_siglist, first).
#define BIONIC_EXPORT_DATA(local, name) \
  extern __typeof__(local) bn_##local __asm__(#name) __attribute__((alias(#local), visibility("default")))

// The address of a name in glibc's libc.so.6 (found by handle, so neither
// the stand-in libraries nor anything else in the process can stand in for
// it). A missing name is fatal: it is a build of the stand-in that does not
// fit this glibc.
void* shimHostSymbol(void** slot, const char* name);
#define HOST(name) \
  ((__typeof__(&name))({ static void* slot_; shimHostSymbol(&slot_, #name); }))
// The address of a data name as glibc's own code sees it: the first in the
// process's global scope (the program's copy where it has one).
void* shimGlobalData(const char* name);

// Writes "<what>: <message>" to standard error and aborts, as bionic's
// fortify and assertion failures do.
__attribute__((noreturn, format(printf, 1, 2))) void shimFatal(const char* format, ...);

// Futex words of the 4-byte synchronisation objects.
int shimFutexWait(volatile int* word, int expected, int shared, const struct timespec* abstime,
                  int realtimeClock);
void shimFutexWake(volatile int* word, int shared, int count);
// Checks a timespec for an absolute timeout (EINVAL when out of range).
int shimCheckTimespec(const struct timespec* t);
// now + milliseconds on CLOCK_MONOTONIC (the relative waits of bionic).
void shimMonotonicDeadline(struct timespec* out, long long nanoseconds);

// The calling thread's kernel id.
int shimTid(void);

// A small lock for the libraries' own tables (not a bionic mutex).
void shimLock(volatile int* word);
void shimUnlock(volatile int* word);

// A glibc pthread_attr_t made from bionic's record (pthread_attr_t* as
// void*, so that this header needs no glibc pthread.h); the caller destroys
// it. 0 or the error of the glibc call that refused a value.
int shimAttrToHost(const bionic_pthread_attr_t* attr, void* hostAttr);

// Signal sets: a bionic word to and from glibc's sigset_t.
void shimSigsetToHost(const bionic_sigset_t* in, void* hostSet);
void shimSigsetFromHost(const void* hostSet, bionic_sigset_t* out);
