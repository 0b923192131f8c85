// The guarded copies through which the system-call layer reads and writes
// guest memory. A fault inside one resumes the thread's GuardFrame (the host
// signal handler does the long jump) and the copy gives -14 (EFAULT) instead
// of crashing the process.
#pragma once

#include "runtime/types.h"

enum : s32 { kGuardedCopyFault = -14 };

// Copies length bytes (whole words first, then the rest). 0, or -14 for a
// null destination or a fault; the destination may be written in part.
s32 guardedCopy(void* destination, const void* source, u32 length);
// strncpy with the limit (pads with zeros up to the limit like strncpy).
// 0, or -14 for a null pointer or a fault.
s32 guardedStrncpy(char* destination, const char* source, u32 limit);
// Reads a guest string of at most size-1 characters into buf and always
// terminates it. 0, or -14 for a null source or a fault inside the string.
s32 guardedStringIn(char* buf, const char* source, u32 size);
// Typed helpers for words.
VM_INLINE s32 guardedReadWord(u32 address, u32* out) {
  return guardedCopy(out, (const void*)(uptr)address, 4);
}
VM_INLINE s32 guardedWriteWord(u32 address, u32 value) {
  return guardedCopy((void*)(uptr)address, &value, 4);
}
