#include "bridge/java/draw_gl.h"

#include "bridge/native/callback_wrappers.h"
#include "bridge/native/guest_thunks.h"
#include "runtime/bridge_hooks.h"
#include "runtime/guarded_copy.h"
#include "runtime/locks.h"

DrawFunctorRow DrawFunctorTable[kDrawFunctorRows] = {
    {"nativeGetDrawFunction", 0, 1},
    {"nativeGetDrawGLFunction", 0, 0},
    {"nativeCreateDrawGLFunction", 0, 1},
};
u32 DrawFunctorsRecorded;

namespace {

enum : u32 { kRowGetDrawGl = 1, kRowCreateDrawGl = 2 };

// The JNINativeMethod row: {name, signature, fnPtr}.
struct NativeMethodRow {
  u32 name;
  u32 signature;
  u32 fnPtr;
};

VM_INLINE LockWord* drawFunctorLock() { return systemLock(kLockDrawFunctors); }

bool beginsWith(const char* name, const char* prefix) {
  for (; *prefix; prefix++, name++)
    if (*name != *prefix) return false;
  return true;
}

// The row that the method's name begins with, or kDrawFunctorRows.
u32 rowOfName(const char* name) {
  for (u32 i = 0; i < kDrawFunctorRows; i++)
    if (beginsWith(name, DrawFunctorTable[i].methodName)) return i;
  return kDrawFunctorRows;
}

// Step 3 of the wrapping, for one row that matched: the lock is held.
void wrapEntry(u32 row, u32 object) {
  u32 table, entry;
  if (guardedReadWord(object, &table) != 0) return;
  u32 at = table + kDrawFunctorEntryOffset;
  if (guardedReadWord(at, &entry) != 0) return;
  // Already a thunk, or host code: left alone.
  if (!inGuestLibraryRegion(entry)) return;
  u32 thunk = wrapGuestFunction(entry, kDrawFunctorArgumentWords);
  // The page gets write access for the store only and then the protection
  // it had (a writable table stays writable, a read-only one read-only).
  if (!storeGuestWordKeepingProtection(at, thunk)) return;
  if (row == kRowCreateDrawGl) DrawFunctorTable[kRowGetDrawGl].wrap = 1;
}

}  // namespace

void captureDrawFunctors(u32 methods, u32 count) {
  if (!methods || !count) return;
  futexLock(drawFunctorLock());
  const NativeMethodRow* rows = (const NativeMethodRow*)(uptr)methods;
  for (u32 i = 0; i < count; i++) {
    if (!inGuestLibraryRegion(rows[i].fnPtr) || !rows[i].name) continue;
    u32 row = rowOfName((const char*)(uptr)rows[i].name);
    if (row == kDrawFunctorRows) continue;
    DrawFunctorTable[row].recorded = rows[i].fnPtr;
    DrawFunctorsRecorded = 1;
  }
  futexUnlock(drawFunctorLock());
}

void resetDrawFunctors() {
  futexLock(drawFunctorLock());
  for (DrawFunctorRow& r : DrawFunctorTable) r.recorded = 0;
  DrawFunctorTable[kRowGetDrawGl].wrap = 0;
  DrawFunctorsRecorded = 0;
  futexUnlock(drawFunctorLock());
}

void wrapDrawFunctorResult(u32 function, u32 result) {
  u32 object = *(const u32*)(uptr)result;
  if (!object) return;
  futexLock(drawFunctorLock());
  if (DrawFunctorsRecorded) {
    for (u32 row = 0; row < kDrawFunctorRows; row++) {
      const DrawFunctorRow& r = DrawFunctorTable[row];
      if (r.recorded == function && r.wrap) wrapEntry(row, object);
    }
  }
  futexUnlock(drawFunctorLock());
}
