#include "runtime/guarded_copy.h"

#include "runtime/runloop.h"
#include "runtime/thread_block.h"

namespace {

// The copying loops run in functions of their own, so that every access to
// guest memory happens between setting and clearing inGuardedCopy.
VM_NOINLINE void copyBytes(void* destination, const void* source, u32 length) {
  u8* d = (u8*)destination;
  const u8* s = (const u8*)source;
  u32 words = length / 4;
  for (u32 i = 0; i < words; i++) {
    u32 w;
    __builtin_memcpy(&w, s, 4);
    __builtin_memcpy(d, &w, 4);
    d += 4;
    s += 4;
  }
  for (u32 i = 0; i < (length & 3); i++) *(volatile u8*)d++ = *(const volatile u8*)s++;
}

VM_NOINLINE void copyString(char* destination, const char* source, u32 limit) {
  u32 i = 0;
  for (; i < limit; i++) {
    char c = *(const volatile char*)(source + i);
    destination[i] = c;
    if (c == 0) break;
  }
  for (; i < limit; i++) destination[i] = 0;
}

// Copies at most size-1 characters and terminates; the length copied.
VM_NOINLINE void copyStringIn(char* buf, const char* source, u32 size) {
  u32 i = 0;
  for (; i + 1 < size; i++) {
    char c = *(const volatile char*)(source + i);
    if (c == 0) break;
    buf[i] = c;
  }
  buf[i] = 0;
}

}  // namespace

s32 guardedCopy(void* destination, const void* source, u32 length) {
  if (!destination) return kGuardedCopyFault;
  ThreadRecord* rec = currentThreadRecord();
  rec->inGuardedCopy = 1;
  volatile s32 result = kGuardedCopyFault;
  if (guardSetjmp(&rec->guardFrame) == 0) {
    copyBytes(destination, source, length);
    result = 0;
  }
  currentThreadRecord()->inGuardedCopy = 0;
  return result;
}

s32 guardedStrncpy(char* destination, const char* source, u32 limit) {
  if (!destination || !source) return kGuardedCopyFault;
  ThreadRecord* rec = currentThreadRecord();
  rec->inGuardedCopy = 1;
  volatile s32 result = kGuardedCopyFault;
  if (guardSetjmp(&rec->guardFrame) == 0) {
    copyString(destination, source, limit);
    result = 0;
  }
  currentThreadRecord()->inGuardedCopy = 0;
  return result;
}

s32 guardedStringIn(char* buf, const char* source, u32 size) {
  if (size == 0) return kGuardedCopyFault;
  buf[0] = 0;
  if (!source) return kGuardedCopyFault;
  ThreadRecord* rec = currentThreadRecord();
  rec->inGuardedCopy = 1;
  volatile s32 result = kGuardedCopyFault;
  if (guardSetjmp(&rec->guardFrame) == 0) {
    copyStringIn(buf, source, size);
    result = 0;
  }
  currentThreadRecord()->inGuardedCopy = 0;
  return result;
}
