// Whether the Android runtime must call a native method through
// libvelmora: the method's code is ARM code when it lies in the guest
// library region, or when ARM code on the calling thread is registering it
// at that moment.
#pragma once

#include "runtime/types.h"

// One row of the JNINativeMethod array that RegisterNatives receives.
struct JniNativeMethodRow {
  u32 name;
  u32 signature;
  u32 fnPtr;
};
static_assert(sizeof(JniNativeMethodRow) == 12, "JNINativeMethod");

// 1 when the address is the fnPtr of a row that ARM code on the calling
// thread is registering (ThreadRecord.pendingNatives); 0 without a
// ThreadBlock or without such rows.
u32 isBeingRegistered(u32 address);
// 1 for ARM code: an address in the guest library region, or one being
// registered; never attaches the thread.
u32 isGuestNativeMethod(u32 address);
