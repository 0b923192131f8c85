// Locked x86 operations: LOCK CMPXCHG, XCHG and LOCK XADD, each a full
// barrier, and the explicit fence used for guest memory barriers.
#pragma once

#include "runtime/types.h"

// Compare-and-swap: returns the value the word held before the operation.
template <typename T>
VM_INLINE T atomicCas(volatile T* word, T expected, T desired) {
  __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return expected;
}
template <typename T>
VM_INLINE T atomicExchange(volatile T* word, T value) {
  return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}
template <typename T>
VM_INLINE T atomicAdd(volatile T* word, T value) {  // returns the old value
  return __atomic_fetch_add(word, value, __ATOMIC_SEQ_CST);
}
template <typename T>
VM_INLINE T atomicLoad(const volatile T* word) {
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
template <typename T>
VM_INLINE void atomicStore(volatile T* word, T value) {
  __atomic_store_n(word, value, __ATOMIC_RELEASE);
}
// A full fence: orders earlier stores before later loads as well (MFENCE).
VM_INLINE void fullFence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
VM_INLINE void cpuRelax() { __asm__ volatile("pause" ::: "memory"); }
