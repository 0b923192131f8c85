// Random bytes from the host: getrandom, else /dev/urandom.
#pragma once

#include "runtime/types.h"

// The device read when getrandom cannot give the bytes.
extern const char randomDevicePath[];

// Fills out with n random bytes; false when neither source gives all of
// them.
bool readRandomBytes(u8* out, u32 n);
