// DrawGL functors: a Java class that gets a draw functor from a native
// method of one of three known names calls the function in the returned
// object's table directly. When the method is ARM code that function is ARM
// code too: the method's functions are recorded when they are registered,
// and after each call of one the table entry is replaced by a host-callable
// GuestThunk.
#pragma once

#include "runtime/types.h"

enum : u32 {
  kDrawFunctorRows = 3,
  kDrawFunctorEntryOffset = 8,   // the wrapped entry: the table's third word
  kDrawFunctorArgumentWords = 3, // the thunk passes three argument words
};

// One row: the native method's name (a prefix of the registered name), the
// guest function recorded for it (0 for none) and whether its results are
// wrapped now.
struct DrawFunctorRow {
  const char* methodName;
  u32 recorded;
  u32 wrap;
};
// Rows 0 "nativeGetDrawFunction" (wrap 1), 1 "nativeGetDrawGLFunction"
// (wrap 0 until a row-2 result has been wrapped), 2
// "nativeCreateDrawGLFunction" (wrap 1). Guarded by
// systemLock(kLockDrawFunctors), as is DrawFunctorsRecorded.
extern DrawFunctorRow DrawFunctorTable[kDrawFunctorRows];
// 1 once any row has recorded a function; 0 after a reset.
extern u32 DrawFunctorsRecorded;

// Records the rows' functions among count JNINativeMethod rows {name,
// signature, fnPtr} (only functions in the guest library region; the first
// row whose name the method's name begins with). A null array or a count
// of 0 does nothing.
void captureDrawFunctors(u32 methods, u32 count);
// Forgets every recorded function; row 1 back to not wrapped.
void resetDrawFunctors();
// After a call of the native method at function whose 8-byte JNI result is
// at result: when the method is a recorded row whose results are wrapped,
// the third entry of the returned object's function table, when it lies in
// the guest library region, becomes its GuestThunk. The page holding the
// entry keeps the protection it had. A result of 0 is never looked at; an
// object or table that cannot be read is left alone.
void wrapDrawFunctorResult(u32 function, u32 result);
