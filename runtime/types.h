// Basic integer types and helpers used throughout the runtime. The runtime
// includes no host C library header beyond the compiler's own freestanding
// ones.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef int64_t s64;
typedef uintptr_t uptr;

#define VM_NORETURN __attribute__((noreturn))
#define VM_NOINLINE __attribute__((noinline))
#define VM_INLINE inline __attribute__((always_inline))
#define VM_LIKELY(x) __builtin_expect(!!(x), 1)
#define VM_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VM_EXPORT __attribute__((visibility("default")))
#define VM_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

// A result in -4095..-1 of a raw Linux system call is a negated error number.
VM_INLINE bool isSyscallError(u32 r) { return r >= 0xfffff001u; }
