// The back end of a glibc system (this machine's tests): glibc's sonames,
// and its dynamic linker, which refuses a mode without RTLD_LAZY or
// RTLD_NOW.
#include "platform/dynamic_linker.h"
#include "platform/platform.h"

namespace {

enum : int { kRtldLazy = 1 };

u32 openLibrary(const char* name) { return (u32)(uptr)dlopen(name, kRtldLazy); }

}  // namespace

const Platform platform = {
    "glibc",
    {"libc.so.6"},
    openLibrary,
    findHostSymbol,
    hostLinkerError,
};
