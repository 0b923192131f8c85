// Calling an ARM function from the host as the Android runtime calls a
// native method: the runtime's arguments are laid out in the ARM EABI
// (soft-float AAPCS) registers and guest stack, the function runs to its
// return on the calling thread, and its result is written into the
// runtime's 8-byte JNI value record. The JNI_OnLoad of an ARM library and
// the loader's constructor and destructor calls go through the same
// routine.
#pragma once

#include "runtime/types.h"

// The host JavaVM pointer, stored by every JNI_OnLoad call (the same value
// from every caller).
extern u32 HostJavaVm;

// The JavaVM object that ARM code receives: its first word is the address
// of the guest-visible JavaVM function table, which the JavaVM bridge fills
// in; the remaining words are room for that bridge.
extern u32 GuestJavaVm[8];

// Runs the ARM function at `function` (bit 0 selects Thumb) and returns 1.
//   isOnLoad        non-zero: a JNI_OnLoad; arguments is then {host JavaVM,
//                   reserved}, both passed by value
//   returnType      the return-type letter (low 8 bits)
//   result          the 8-byte JNI value record (not touched for 'V')
//   argumentCount   0 for a plain function without arguments, otherwise the
//                   JNIEnv and the class or object included
//   argumentTypes   string whose letters 2..count-1 give the argument types
//   arguments       array of count pointers to the argument values
// The thread's guest registers, the stack pointer included, are the same
// afterwards; an unknown return-type letter is a fatal stop.
u32 callGuestNative(u32 isOnLoad, u32 function, u32 returnType, u32 result, u32 argumentCount,
                    u32 argumentTypes, u32 arguments);
