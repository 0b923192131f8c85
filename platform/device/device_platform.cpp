// The back end of the device: bionic's library names and the Android
// linker, opened with mode 0 (local, resolved lazily).
#include "platform/dynamic_linker.h"
#include "platform/platform.h"

namespace {

u32 openLibrary(const char* name) { return (u32)(uptr)dlopen(name, 0); }

}  // namespace

const Platform platform = {
    "device",
    {"libc.so"},
    openLibrary,
    findHostSymbol,
    hostLinkerError,
};
