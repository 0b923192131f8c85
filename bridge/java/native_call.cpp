#include "bridge/java/native_call.h"

#include "bridge/java/draw_gl.h"

#include "codecache/helper_segment.h"
#include "runtime/activity.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/runloop.h"
#include "runtime/signals.h"
#include "runtime/thread_block.h"
#include "runtime/threads.h"

u32 HostJavaVm;
u32 GuestJavaVm[8];

namespace {

// The first argument that the registers do not carry: r2 and r3 take
// argument 2 and, when both fit, argument 3; a 64-bit argument goes in an
// even/odd register pair, so a 64-bit argument 3 after a 32-bit argument 2
// leaves r3 empty and starts the stack.
struct ArgumentCursor {
  const u32* const* values;  // count pointers to the argument values
  const char* types;         // letters 2..count-1 meaningful
  u32 count;
};

VM_INLINE bool isWide(const ArgumentCursor& a, u32 i) { return a.types[i] == 'J' || a.types[i] == 'D'; }

// Registers r0..r3 of a native-method call; the index of the first stack
// argument.
u32 loadRegisterArguments(GuestCpuState* s, ThreadRecord* rec, const ArgumentCursor& a) {
  rec->hostJniEnv = *a.values[0];
  s->r[0] = (u32)(uptr)&rec->guestJniEnv;
  s->r[1] = *a.values[1];
  if (a.count < 3) return a.count;
  if (isWide(a, 2)) {
    s->r[2] = a.values[2][0];
    s->r[3] = a.values[2][1];
    return 3;
  }
  s->r[2] = *a.values[2];
  if (a.count < 4) return 3;
  if (isWide(a, 3)) return 3;
  s->r[3] = *a.values[3];
  return 4;
}

// Lays arguments first..count-1 out below r13 as the EABI wants them: a
// word each, a 64-bit one at an 8-aligned address, the new stack pointer
// 8-aligned. The size is counted from the last argument backwards, which
// can reserve a word more than the arguments fill.
void storeStackArguments(GuestCpuState* s, const ArgumentCursor& a, u32 first) {
  u32 words = 0;
  for (u32 i = a.count; i > first; i--) {
    if (isWide(a, i - 1)) {
      if (words & 1) words++;
      words += 2;
    } else {
      words++;
    }
  }
  u32 sp = ((s->r[13] & ~7u) - 4 * words) & ~7u;
  s->r[13] = sp;
  u32 at = sp;
  for (u32 i = first; i < a.count; i++) {
    if (isWide(a, i)) {
      at = (at + 7) & ~7u;
      u32* slot = (u32*)(uptr)at;
      slot[0] = a.values[i][0];
      slot[1] = a.values[i][1];
      at += 8;
    } else {
      *(u32*)(uptr)at = *a.values[i];
      at += 4;
    }
  }
}

// The function's result into the JNI value record, by return-type letter.
// A 'B' or 'C' result is zero-extended in the first word; only 'D' and 'J'
// write the second word.
void storeResult(const GuestCpuState* s, u32 letter, u32* record) {
  if (letter == 'V') return;
  record[0] = 0;
  switch (letter) {
    case 'B':
      *(u8*)record = (u8)s->r[0];
      break;
    case 'C':
      *(u16*)record = (u16)s->r[0];
      break;
    case 'D':
    case 'J':
      record[0] = s->r[0];
      record[1] = s->r[1];
      break;
    case 'F':
    case 'I':
    case 'L':
    case 'S':
    case 'Z':
      record[0] = s->r[0];
      break;
    default:
      fatalStop();
  }
}

}  // namespace

u32 callGuestNative(u32 isOnLoad, u32 function, u32 returnType, u32 result, u32 argumentCount,
                    u32 argumentTypes, u32 arguments) {
  u32 previous = attachHostThread();
  ThreadBlock* block = currentThreadBlock();
  GuestCpuState* s = &block->cpu;
  // The caller's guest registers (an outer guest call on this thread, or
  // whatever the last call left) come back unchanged afterwards.
  GuestCpuState saved;
  rtMemcpy(&saved, s, sizeof saved);

  if (isOnLoad) {
    const u32* words = (const u32*)(uptr)arguments;
    HostJavaVm = words[0];
    s->r[0] = (u32)(uptr)GuestJavaVm;
    s->r[1] = words[1];
  } else if (argumentCount != 0) {
    ArgumentCursor a = {(const u32* const*)(uptr)arguments, (const char*)(uptr)argumentTypes, argumentCount};
    u32 first = loadRegisterArguments(s, &block->rec, a);
    if (argumentCount >= 4) storeStackArguments(s, a, first);
  }

  s->r[14] = helperAddressOf(&GuestReturnTrap);
  s->r[15] = function;
  s->pcSplit = 0;
  runGuest();

  u32* record = (u32*)(uptr)result;
  if (isOnLoad) {
    record[0] = s->r[0];
  } else {
    storeResult(s, returnType & 0xff, record);
    // The object a draw-functor method hands back gets a host-callable
    // draw function.
    if ((returnType & 0xff) != 'V') wrapDrawFunctorResult(function, result);
  }

  block->runState = previous;
  signalSelfIfPending(0);
  countNativeCall();
  rtMemcpy(s, &saved, sizeof saved);
  return 1;
}
