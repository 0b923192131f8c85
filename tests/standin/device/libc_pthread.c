// Bionic's threads and their synchronisation objects over glibc.
//
// Mutexes, condition variables and semaphores are 4 bytes in bionic (24,
// 48 and 16 in glibc) and ARM code initializes them statically, so they
// are implemented here on a futex over the guest's own word; no side table
// maps a guest object to a glibc one, so an object may be copied before
// use, freed without destroy, or live in shared memory. The word layouts:
//
//   mutex: bits 0-1 state (0 free, 1 locked, 2 locked with waiters),
//          bits 2-12 recursion count, bit 13 process-shared, bits 14-15 type
//          (0 normal, 1 recursive, 2 error-checking: bionic's static
//          initializers 0, 0x4000, 0x8000), bits 16-31 the low 16 bits of
//          the owner's thread id (recursive and error-checking kinds only).
//   cond:  bit 0 process-shared, bit 1 CLOCK_MONOTONIC, bits 2-31 a
//          sequence that each signal or broadcast advances.
//   sem:   bit 0 process-shared, bits 1-31 the signed count (-1: zero with
//          sleepers waiting for a post).
//
// The mutex and condition attribute objects are 4 bytes in both libraries,
// so they are glibc's; pthread_mutex_init and pthread_cond_init read them
// through glibc's getters. Read-write locks (40 bytes against glibc's 32),
// barriers (32 against 20) and spin locks (8 against 4) hold glibc's own
// objects and zero is a valid initial state of each, so everything but
// pthread_rwlock_init is glibc's; the read-write lock attribute is 4 bytes
// against glibc's 8 and is kept here. pthread_attr_t is bionic's 24-byte
// record (glibc: 36): pthread_create and pthread_getattr_np convert it.
// __pthread_cleanup_push/pop, pthread_gettid_np, pthread_atfork and
// __register_atfork/__unregister_atfork (one list, run by a single set of
// glibc fork handlers) are bionic's and are defined here too.
//
// Not modelled: priority-inheritance mutexes (taken as normal ones), and a
// recursive or error-checking mutex knows its owner by 16 bits of the
// thread id, as bionic's does on 32-bit.
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "shim.h"

// Gives guest code bionic's thread calls on top of glibc threads. Mutex, condition and semaphore
// calls read the state from the guest's word, change it with atomic operations and enter the
// kernel through shimFutexWait and shimFutexWake only to sleep or wake. A condition wait joins the
// two by releasing the mutex, sleeping on the sequence and locking again. Attribute records are
// turned into glibc objects just for the call that needs them. Cleanup records form a list per
// thread, and fork handlers one list for the process, guarded by a lock that is held across the
// fork.
extern int __register_atfork(void (*)(void), void (*)(void), void (*)(void), void*);

// These glibc objects live inside the guest's storage, so a larger one would overwrite whatever
// follows it. Smaller is fine.
BIONIC_ASSERT_LAYOUT(sizeof(pthread_rwlock_t) <= sizeof(bionic_pthread_rwlock_t));
BIONIC_ASSERT_LAYOUT(sizeof(pthread_barrier_t) <= sizeof(bionic_pthread_barrier_t));
BIONIC_ASSERT_LAYOUT(sizeof(pthread_spinlock_t) <= sizeof(bionic_pthread_spinlock_t));
// glibc's own functions work on these attribute objects in the guest's memory, so the sizes have
// to match exactly.
BIONIC_ASSERT_LAYOUT(sizeof(pthread_mutexattr_t) == sizeof(bionic_pthread_mutexattr_t));
BIONIC_ASSERT_LAYOUT(sizeof(pthread_condattr_t) == sizeof(bionic_pthread_condattr_t));
BIONIC_ASSERT_LAYOUT(sizeof(pthread_barrierattr_t) == sizeof(bionic_pthread_barrierattr_t));

// Relaxed is enough, because the value serves as a guess that a later compare-and-swap or futex
// wait checks again.
static int loadWord(volatile int* w) { return __atomic_load_n(w, __ATOMIC_RELAXED); }
// Acquire on success pairs with the release in mutexUnlock, so the new holder sees what the last
// one wrote. expected is a local copy: after a failure the caller doesn't get the current value
// and must load it again.
static int casWord(volatile int* w, int expected, int desired) {
  return __atomic_compare_exchange_n(w, &expected, desired, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

// ------------------------------------------------------------------ mutex
enum {
  MUTEX_STATE = 0x3,
  // Adding this to the word raises the recursion count by one without touching the state bits.
  MUTEX_COUNT_ONE = 1 << 2,
  // Eleven bits, so a recursive mutex can be taken 2047 times on top of the first lock.
  MUTEX_COUNT = 0x7ff << 2,
  MUTEX_SHARED = 1 << 13,
  MUTEX_TYPE_SHIFT = 14,
  MUTEX_TYPE = 3 << 14,
  // The cast is needed because 0xffff0000 does not fit a 32-bit int as a positive value.
  MUTEX_OWNER = (int)0xffff0000,
};
// The values of the two type bits after shifting; the fourth pattern, 3, is refused with EINVAL.
enum { KIND_NORMAL = 0, KIND_RECURSIVE = 1, KIND_ERRORCHECK = 2 };

// Thread id 70000 is 0x11170, of which 0x1170 is kept, giving 0x11700000. The shift is done
// unsigned because the top bit may be set.
static int ownerBits(void) { return (int)((unsigned)(shimTid() & 0xffff) << 16); }

// Waits for the word to come free and takes it with state 2 (there may be
// other sleepers). owner is 0 for a normal mutex.
static int mutexLockSlow(volatile int* w, int base, int owner, const struct timespec* abstime,
                         int realtime) {
  int shared = base & MUTEX_SHARED;
  for (;;) {
    int v = loadWord(w);
    if ((v & MUTEX_STATE) == 0) {
      // State 2 rather than 1, since this thread cannot know whether others still sleep. At worst
      // the unlock makes one needless wake; with state 1 a sleeper could be left behind.
      if (casWord(w, v, base | owner | 2)) return 0;
      continue;
    }
    // The holder wakes somebody only when it finds state 2, so the mark must be in place before
    // sleeping.
    if ((v & MUTEX_STATE) == 1) {
      int marked = (v & ~MUTEX_STATE) | 2;
      if (!casWord(w, v, marked)) continue;
      // The futex wait has to compare with the word as it now stands, mark included.
      v = marked;
    }
    // The kernel sleeps only if the word still equals v, so an unlock just before this is not
    // missed. Apart from a timeout, each return leads to another look at the word.
    if (shimFutexWait(w, v, shared, abstime, realtime) == ETIMEDOUT) return ETIMEDOUT;
  }
}

// Shared by all the lock calls. tryOnly returns EBUSY where the others would sleep; a null abstime
// waits without limit.
static int mutexLock(bionic_pthread_mutex_t* m, int tryOnly, const struct timespec* abstime, int realtime) {
  volatile int* w = &m->value;
  int v = loadWord(w);
  int kind = (v & MUTEX_TYPE) >> MUTEX_TYPE_SHIFT;
  // The word of this mutex when free: type and shared bit, with no state, count or owner. An
  // error-checking, process-shared mutex has 0xa000.
  int base = v & (MUTEX_TYPE | MUTEX_SHARED);
  if (kind == KIND_NORMAL) {
    // Succeeds only if the word is exactly the free one. No owner is stored, so a second lock by
    // the same thread is treated like one by any other thread.
    if (casWord(w, base, base | 1)) return 0;
    if (tryOnly) return EBUSY;
    return mutexLockSlow(w, base, 0, abstime, realtime);
  }
  if (kind != KIND_RECURSIVE && kind != KIND_ERRORCHECK) return EINVAL;
  int owner = ownerBits();
  // Only the owner puts its own bits in the word or removes them, so no other thread's change can
  // alter this answer after the load.
  if ((v & MUTEX_STATE) && (v & MUTEX_OWNER) == owner) {
    if (kind == KIND_ERRORCHECK) return tryOnly ? EBUSY : EDEADLK;
    for (;;) {
      // Refuses before the count would carry into the shared bit above it.
      if ((v & MUTEX_COUNT) == MUTEX_COUNT) return EAGAIN;
      // A first lock by 0x1170 on a recursive mutex gives 0x11704001, the second 0x11704005. The
      // loop is needed because a waiter may turn state 1 into 2 between the load and the swap.
      if (casWord(w, v, v + MUTEX_COUNT_ONE)) return 0;
      v = loadWord(w);
    }
  }
  if (casWord(w, base, base | owner | 1)) return 0;
  if (tryOnly) return EBUSY;
  return mutexLockSlow(w, base, owner, abstime, realtime);
}

// For a normal mutex no owner is checked; the other two kinds give EPERM unless the caller holds
// the lock.
static int mutexUnlock(bionic_pthread_mutex_t* m) {
  volatile int* w = &m->value;
  int v = loadWord(w);
  int kind = (v & MUTEX_TYPE) >> MUTEX_TYPE_SHIFT;
  int base = v & (MUTEX_TYPE | MUTEX_SHARED);
  if (kind == KIND_RECURSIVE || kind == KIND_ERRORCHECK) {
    if ((v & MUTEX_STATE) == 0 || (v & MUTEX_OWNER) != ownerBits()) return EPERM;
    // An inner unlock only lowers the count, leaving owner and state as they are. A failed swap
    // means a waiter set its mark meanwhile, so the word is loaded again.
    while (v & MUTEX_COUNT) {
      if (casWord(w, v, v - MUTEX_COUNT_ONE)) return 0;
      v = loadWord(w);
    }
  } else if (kind != KIND_NORMAL) {
    return EINVAL;
  }
  // One exchange clears state and owner and returns the word it replaced. A waiter's mark made
  // after the load above is therefore still seen; a separate load and store could lose it.
  int old = __atomic_exchange_n(w, base, __ATOMIC_RELEASE);
  // One sleeper is enough: it takes the lock with state 2, so its own unlock wakes the next.
  if ((old & MUTEX_STATE) == 2) shimFutexWake(w, base & MUTEX_SHARED, 1);
  return 0;
}

int bn_pthread_mutex_init(bionic_pthread_mutex_t* m, const pthread_mutexattr_t* attr)
    BIONIC_EXPORT(pthread_mutex_init);
int bn_pthread_mutex_init(bionic_pthread_mutex_t* m, const pthread_mutexattr_t* attr) {
  int kind = KIND_NORMAL, shared = 0;
  if (attr) {
    int type, pshared;
    if (pthread_mutexattr_gettype(attr, &type) != 0 || pthread_mutexattr_getpshared(attr, &pshared) != 0)
      return EINVAL;
    // glibc's type numbers are mapped to the kinds stored in the word; a type other than these two
    // becomes normal.
    kind = type == PTHREAD_MUTEX_RECURSIVE ? KIND_RECURSIVE
           : type == PTHREAD_MUTEX_ERRORCHECK ? KIND_ERRORCHECK : KIND_NORMAL;
    shared = pshared == PTHREAD_PROCESS_SHARED;
  }
  // A recursive, process-shared mutex starts as 0x4000 | 0x2000 = 0x6000, which is also its free
  // word later on.
  m->value = (kind << MUTEX_TYPE_SHIFT) | (shared ? MUTEX_SHARED : 0);
  return 0;
}

int bn_pthread_mutex_destroy(bionic_pthread_mutex_t* m) BIONIC_EXPORT(pthread_mutex_destroy);
// There is nothing to release. A locked mutex is reported with EBUSY and left unchanged.
int bn_pthread_mutex_destroy(bionic_pthread_mutex_t* m) {
  return (loadWord(&m->value) & MUTEX_STATE) ? EBUSY : 0;
}
int bn_pthread_mutex_lock(bionic_pthread_mutex_t* m) BIONIC_EXPORT(pthread_mutex_lock);
int bn_pthread_mutex_lock(bionic_pthread_mutex_t* m) { return mutexLock(m, 0, NULL, 0); }
int bn_pthread_mutex_trylock(bionic_pthread_mutex_t* m) BIONIC_EXPORT(pthread_mutex_trylock);
int bn_pthread_mutex_trylock(bionic_pthread_mutex_t* m) { return mutexLock(m, 1, NULL, 0); }
int bn_pthread_mutex_unlock(bionic_pthread_mutex_t* m) BIONIC_EXPORT(pthread_mutex_unlock);
int bn_pthread_mutex_unlock(bionic_pthread_mutex_t* m) { return mutexUnlock(m); }
int bn_pthread_mutex_timedlock(bionic_pthread_mutex_t* m, const struct timespec* abstime)
    BIONIC_EXPORT(pthread_mutex_timedlock);
int bn_pthread_mutex_timedlock(bionic_pthread_mutex_t* m, const struct timespec* abstime) {
  // Trying first lets a free mutex be taken even if abstime is invalid. Relocking an
  // error-checking mutex gives EBUSY here and then EDEADLK from the second call.
  int r = mutexLock(m, 1, NULL, 0);
  if (r != EBUSY) return r;
  if (shimCheckTimespec(abstime)) return EINVAL;
  return mutexLock(m, 0, abstime, 1);
}
// Old bionic: a relative timeout in milliseconds, EBUSY when it runs out.
int bn_pthread_mutex_lock_timeout_np(bionic_pthread_mutex_t* m, unsigned msecs)
    BIONIC_EXPORT(pthread_mutex_lock_timeout_np);
int bn_pthread_mutex_lock_timeout_np(bionic_pthread_mutex_t* m, unsigned msecs) {
  struct timespec deadline;
  // Widened before multiplying: from 4295 milliseconds on, the nanoseconds no longer fit 32 bits.
  shimMonotonicDeadline(&deadline, (long long)msecs * 1000000LL);
  int r = mutexLock(m, 0, &deadline, 0);
  return r == ETIMEDOUT ? EBUSY : r;
}

// ------------------------------------------------------- condition variable
enum { COND_SHARED = 1, COND_MONOTONIC = 2, COND_STEP = 4 };

int bn_pthread_cond_init(bionic_pthread_cond_t* c, const pthread_condattr_t* attr)
    BIONIC_EXPORT(pthread_cond_init);
// Without attributes the word is 0: private, realtime clock, sequence 0. The clock is stored in
// the word because later waits have no attribute object to consult.
int bn_pthread_cond_init(bionic_pthread_cond_t* c, const pthread_condattr_t* attr) {
  int value = 0;
  if (attr) {
    int pshared;
    clockid_t clock;
    if (pthread_condattr_getpshared(attr, &pshared) != 0 || pthread_condattr_getclock(attr, &clock) != 0)
      return EINVAL;
    if (pshared == PTHREAD_PROCESS_SHARED) value |= COND_SHARED;
    if (clock == CLOCK_MONOTONIC) value |= COND_MONOTONIC;
  }
  c->value = value;
  return 0;
}
int bn_pthread_cond_destroy(bionic_pthread_cond_t* c) BIONIC_EXPORT(pthread_cond_destroy);
// The condition is just the guest's word, so nothing has to be released.
int bn_pthread_cond_destroy(bionic_pthread_cond_t* c) {
  (void)c;
  return 0;
}

static int condWake(bionic_pthread_cond_t* c, int count) {
  // Adding 4 leaves the two flag bits alone: a monotonic condition goes from 2 to 6. This must
  // come before the wake, so that a thread about to sleep finds the word changed and does not
  // sleep.
  int old = __atomic_fetch_add(&c->value, COND_STEP, __ATOMIC_RELEASE);
  shimFutexWake(&c->value, old & COND_SHARED, count);
  return 0;
}
int bn_pthread_cond_signal(bionic_pthread_cond_t* c) BIONIC_EXPORT(pthread_cond_signal);
int bn_pthread_cond_signal(bionic_pthread_cond_t* c) { return condWake(c, 1); }
int bn_pthread_cond_broadcast(bionic_pthread_cond_t* c) BIONIC_EXPORT(pthread_cond_broadcast);
// INT_MAX wakes every sleeper; each of them then competes for the mutex in condWait.
int bn_pthread_cond_broadcast(bionic_pthread_cond_t* c) { return condWake(c, INT_MAX); }

// clock: 1 realtime, 0 monotonic, -1 the one the condition was made with.
static int condWait(bionic_pthread_cond_t* c, bionic_pthread_mutex_t* m, const struct timespec* abstime,
                    int clock) {
  // Checked before the mutex is released, so EINVAL leaves it held and untouched.
  if (abstime && shimCheckTimespec(abstime)) return EINVAL;
  // Must be read while the mutex is still held. A signal sent between the unlock and the sleep
  // changes the word, and the futex wait then returns at once instead of missing it.
  int seq = loadWord(&c->value);
  if (clock < 0) clock = (seq & COND_MONOTONIC) ? 0 : 1;
  int r = mutexUnlock(m);
  // An error-checking or recursive mutex that the caller does not own ends the call here, before
  // any sleep.
  if (r) return r;
  int waited = shimFutexWait(&c->value, seq, seq & COND_SHARED, abstime, clock);
  // Taken without a time limit, so a timed-out wait also goes back to the caller holding the
  // mutex.
  mutexLock(m, 0, NULL, 0);
  // Any other way of waking up is reported as success, so the caller must test its predicate again
  // in a loop.
  return waited == ETIMEDOUT ? ETIMEDOUT : 0;
}

int bn_pthread_cond_wait(bionic_pthread_cond_t* c, bionic_pthread_mutex_t* m) BIONIC_EXPORT(pthread_cond_wait);
int bn_pthread_cond_wait(bionic_pthread_cond_t* c, bionic_pthread_mutex_t* m) {
  return condWait(c, m, NULL, -1);
}
int bn_pthread_cond_timedwait(bionic_pthread_cond_t* c, bionic_pthread_mutex_t* m, const struct timespec* t)
    BIONIC_EXPORT(pthread_cond_timedwait);
int bn_pthread_cond_timedwait(bionic_pthread_cond_t* c, bionic_pthread_mutex_t* m, const struct timespec* t) {
  // t is an absolute time on the clock that bn_pthread_cond_init stored in the word.
  return condWait(c, m, t, -1);
}
int bn_pthread_cond_timedwait_monotonic_np(bionic_pthread_cond_t* c, bionic_pthread_mutex_t* m,
                                           const struct timespec* t) BIONIC_EXPORT(pthread_cond_timedwait_monotonic_np);
int bn_pthread_cond_timedwait_monotonic_np(bionic_pthread_cond_t* c, bionic_pthread_mutex_t* m,
                                           const struct timespec* t) {
  // t is absolute on the monotonic clock, whatever clock the condition was made with.
  return condWait(c, m, t, 0);
}
int bn_pthread_cond_timedwait_monotonic(bionic_pthread_cond_t* c, bionic_pthread_mutex_t* m,
                                        const struct timespec* t) BIONIC_EXPORT(pthread_cond_timedwait_monotonic);
int bn_pthread_cond_timedwait_monotonic(bionic_pthread_cond_t* c, bionic_pthread_mutex_t* m,
                                        const struct timespec* t) {
  return condWait(c, m, t, 0);
}
int bn_pthread_cond_timedwait_relative_np(bionic_pthread_cond_t* c, bionic_pthread_mutex_t* m,
                                          const struct timespec* relative)
    BIONIC_EXPORT(pthread_cond_timedwait_relative_np);
int bn_pthread_cond_timedwait_relative_np(bionic_pthread_cond_t* c, bionic_pthread_mutex_t* m,
                                          const struct timespec* relative) {
  // No timeout given means waiting without limit.
  if (!relative) return condWait(c, m, NULL, 0);
  if (shimCheckTimespec(relative)) return EINVAL;
  struct timespec deadline;
  // The relative time becomes an absolute monotonic deadline, computed in 64 bits: 2 s and
  // 500,000,000 ns make 2,500,000,000 ns, more than a signed 32-bit value holds.
  shimMonotonicDeadline(&deadline, (long long)relative->tv_sec * 1000000000LL + relative->tv_nsec);
  return condWait(c, m, &deadline, 0);
}
int bn_pthread_cond_timeout_np(bionic_pthread_cond_t* c, bionic_pthread_mutex_t* m, unsigned msecs)
    BIONIC_EXPORT(pthread_cond_timeout_np);
// Reports a timeout as ETIMEDOUT, unlike the mutex call that takes milliseconds, which turns it
// into EBUSY.
int bn_pthread_cond_timeout_np(bionic_pthread_cond_t* c, bionic_pthread_mutex_t* m, unsigned msecs) {
  struct timespec deadline;
  shimMonotonicDeadline(&deadline, (long long)msecs * 1000000LL);
  return condWait(c, m, &deadline, 0);
}

// ---------------------------------------------------------- read-write lock
// bionic's attribute word: bit 0 process-shared, bits 1-2 the kind.
int bn_pthread_rwlockattr_init(bionic_pthread_rwlockattr_t* a) BIONIC_EXPORT(pthread_rwlockattr_init);
int bn_pthread_rwlockattr_init(bionic_pthread_rwlockattr_t* a) {
  *a = 0;
  return 0;
}
int bn_pthread_rwlockattr_destroy(bionic_pthread_rwlockattr_t* a) BIONIC_EXPORT(pthread_rwlockattr_destroy);
// Sets every bit, so the word has to go through init again before it is reused.
int bn_pthread_rwlockattr_destroy(bionic_pthread_rwlockattr_t* a) {
  *a = -1;
  return 0;
}
int bn_pthread_rwlockattr_setpshared(bionic_pthread_rwlockattr_t* a, int pshared)
    BIONIC_EXPORT(pthread_rwlockattr_setpshared);
int bn_pthread_rwlockattr_setpshared(bionic_pthread_rwlockattr_t* a, int pshared) {
  // The value is stored straight into bit 0, so anything but the two known constants is refused.
  if (pshared != BIONIC_PTHREAD_PROCESS_PRIVATE && pshared != BIONIC_PTHREAD_PROCESS_SHARED) return EINVAL;
  *a = (*a & ~1L) | pshared;
  return 0;
}
int bn_pthread_rwlockattr_getpshared(const bionic_pthread_rwlockattr_t* a, int* pshared)
    BIONIC_EXPORT(pthread_rwlockattr_getpshared);
int bn_pthread_rwlockattr_getpshared(const bionic_pthread_rwlockattr_t* a, int* pshared) {
  *pshared = (int)(*a & 1);
  return 0;
}
int bn_pthread_rwlockattr_setkind_np(bionic_pthread_rwlockattr_t* a, int kind)
    BIONIC_EXPORT(pthread_rwlockattr_setkind_np);
// Replaces the kind and keeps the process-shared bit: setting kind 1 on a shared attribute gives 1
// | (1 << 1) = 3.
int bn_pthread_rwlockattr_setkind_np(bionic_pthread_rwlockattr_t* a, int kind) {
  if (kind != BIONIC_PTHREAD_RWLOCK_PREFER_READER_NP && kind != BIONIC_PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP)
    return EINVAL;
  *a = (*a & 1) | (kind << 1);
  return 0;
}
int bn_pthread_rwlockattr_getkind_np(const bionic_pthread_rwlockattr_t* a, int* kind)
    BIONIC_EXPORT(pthread_rwlockattr_getkind_np);
int bn_pthread_rwlockattr_getkind_np(const bionic_pthread_rwlockattr_t* a, int* kind) {
  *kind = (int)((*a >> 1) & 3);
  return 0;
}

int bn_pthread_rwlock_init(bionic_pthread_rwlock_t* rw, const bionic_pthread_rwlockattr_t* a)
    BIONIC_EXPORT(pthread_rwlock_init);
int bn_pthread_rwlock_init(bionic_pthread_rwlock_t* rw, const bionic_pthread_rwlockattr_t* a) {
  // The guest's object is larger than glibc's, so this also clears the tail that glibc's init
  // doesn't reach.
  memset(rw, 0, sizeof *rw);
  if (!a) return HOST(pthread_rwlock_init)((pthread_rwlock_t*)rw, NULL);
  // The guest's attribute is one word and glibc's is larger, so a temporary glibc object is built
  // from its bits.
  pthread_rwlockattr_t host;
  HOST(pthread_rwlockattr_init)(&host);
  HOST(pthread_rwlockattr_setpshared)(&host, (*a & 1) ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
  // Every kind but writer preference is taken as reader preference.
  HOST(pthread_rwlockattr_setkind_np)(&host, ((*a >> 1) & 3) == BIONIC_PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP
                                                 ? PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP
                                                 : PTHREAD_RWLOCK_PREFER_READER_NP);
  int r = HOST(pthread_rwlock_init)((pthread_rwlock_t*)rw, &host);
  // The lock keeps nothing of the attribute object, so it can go whether init worked or not.
  HOST(pthread_rwlockattr_destroy)(&host);
  return r;
}

// -------------------------------------------------------------- semaphore
enum { SEM_SHARED_BIT = 1 };
// The right shift keeps the sign, so both -2 (private) and -1 (shared) read as a count of -1.
static int semValue(int word) { return word >> 1; }
// Shifted as unsigned because value may be -1: the result is 0xfffffffe, or 0xffffffff with the
// shared bit.
static int semWord(int value, int shared) { return (int)((unsigned)value << 1) | shared; }

int bn_sem_init(bionic_sem_t* s, int pshared, unsigned value) BIONIC_EXPORT(sem_init);
int bn_sem_init(bionic_sem_t* s, int pshared, unsigned value) {
  // Tested while still unsigned, so a huge value cannot turn negative in the cast below.
  if (value > BIONIC_SEM_VALUE_MAX) {
    errno = EINVAL;
    return -1;
  }
  s->count = (unsigned)semWord((int)value, pshared ? SEM_SHARED_BIT : 0);
  return 0;
}
int bn_sem_destroy(bionic_sem_t* s) BIONIC_EXPORT(sem_destroy);
// No resource stands behind the word, so there is nothing to undo.
int bn_sem_destroy(bionic_sem_t* s) {
  (void)s;
  return 0;
}
int bn_sem_post(bionic_sem_t* s) BIONIC_EXPORT(sem_post);
int bn_sem_post(bionic_sem_t* s) {
  volatile int* w = (volatile int*)&s->count;
  for (;;) {
    int old = loadWord(w), shared = old & SEM_SHARED_BIT, v = semValue(old);
    // Refused before the swap, so an overflowing post leaves the count unchanged.
    if (v >= BIONIC_SEM_VALUE_MAX) {
      errno = EOVERFLOW;
      return -1;
    }
    // From -1 the count goes to 1, not 0, because -1 means zero with sleepers. Release order makes
    // the poster's earlier writes visible to the thread that takes the count.
    if (__atomic_compare_exchange_n(w, &old, semWord(v < 0 ? 1 : v + 1, shared), 0, __ATOMIC_RELEASE,
                                    __ATOMIC_RELAXED)) {
      // All sleepers are woken, since -1 does not say how many there are and the new count no
      // longer shows any. Those that find it 0 again put the -1 back and sleep on.
      if (v < 0) shimFutexWake(w, shared, INT_MAX);
      return 0;
    }
  }
}

// Takes one from the count or sleeps until it can; tryOnly gives EAGAIN instead. Failures go
// through errno and -1, not through the return value as with mutexes.
static int semWait(bionic_sem_t* s, int tryOnly, const struct timespec* abstime, int realtime) {
  volatile int* w = (volatile int*)&s->count;
  for (;;) {
    int old = loadWord(w), shared = old & SEM_SHARED_BIT, v = semValue(old);
    if (v > 0) {
      // A failed swap means another thread changed the word first, so the loop looks again.
      if (casWord(w, old, semWord(v - 1, shared))) return 0;
      continue;
    }
    if (tryOnly) {
      errno = EAGAIN;
      return -1;
    }
    // Zero must become -1 before sleeping, or the next post would not know that it has to wake
    // anyone. If it is -1 already, no change is needed.
    if (v == 0 && !casWord(w, old, semWord(-1, shared))) continue;
    // Sleeps only while the word still says zero with sleepers, so a post made just before is
    // noticed.
    int r = shimFutexWait(w, semWord(-1, shared), shared, abstime, realtime);
    // Unlike a mutex lock, a semaphore wait lets a signal handler's interruption through to the
    // caller as EINTR.
    if (r == ETIMEDOUT || r == EINTR) {
      errno = r;
      return -1;
    }
  }
}

int bn_sem_wait(bionic_sem_t* s) BIONIC_EXPORT(sem_wait);
int bn_sem_wait(bionic_sem_t* s) { return semWait(s, 0, NULL, 0); }
int bn_sem_trywait(bionic_sem_t* s) BIONIC_EXPORT(sem_trywait);
int bn_sem_trywait(bionic_sem_t* s) { return semWait(s, 1, NULL, 0); }
int bn_sem_timedwait(bionic_sem_t* s, const struct timespec* abstime) BIONIC_EXPORT(sem_timedwait);
int bn_sem_timedwait(bionic_sem_t* s, const struct timespec* abstime) {
  // Tried first, so an available count is taken even when abstime is invalid.
  if (semWait(s, 1, NULL, 0) == 0) return 0;
  if (shimCheckTimespec(abstime)) {
    errno = EINVAL;
    return -1;
  }
  return semWait(s, 0, abstime, 1);
}
int bn_sem_getvalue(bionic_sem_t* s, int* value) BIONIC_EXPORT(sem_getvalue);
int bn_sem_getvalue(bionic_sem_t* s, int* value) {
  // The internal -1 is shown as 0, so callers never see a negative count.
  int v = semValue(loadWord((volatile int*)&s->count));
  *value = v < 0 ? 0 : v;
  return 0;
}
// Named semaphores do not exist on Android.
void* bn_sem_open(const char* name, int flags, ...) BIONIC_EXPORT(sem_open);
// Fails with ENOSYS whatever the arguments; the optional mode and value are not read.
void* bn_sem_open(const char* name, int flags, ...) {
  (void)name, (void)flags;
  errno = ENOSYS;
  return NULL;
}
int bn_sem_close(bionic_sem_t* s) BIONIC_EXPORT(sem_close);
// No semaphore can have come from sem_open, so any argument is invalid here.
int bn_sem_close(bionic_sem_t* s) {
  (void)s;
  errno = EINVAL;
  return -1;
}
int bn_sem_unlink(const char* name) BIONIC_EXPORT(sem_unlink);
int bn_sem_unlink(const char* name) {
  (void)name;
  errno = ENOENT;
  return -1;
}

// ------------------------------------------------------- thread attributes
enum {
  ATTR_DETACHED = 0x1,
  // Set by setstack alone. It tells shimAttrToHost to use the base as well as the size.
  ATTR_USER_STACK = 0x2,
  // Two bits, so that a fresh record with neither set differs from an explicit choice;
  // getinheritsched reports that state as inherit.
  ATTR_INHERIT = 0x4,
  ATTR_EXPLICIT = 0x8,
};
#define DEFAULT_STACK_SIZE (1024 * 1024)
#define DEFAULT_GUARD_SIZE 4096

int bn_pthread_attr_init(bionic_pthread_attr_t* a) BIONIC_EXPORT(pthread_attr_init);
// The initial values mean joinable, a stack chosen by the library, 1 MB of it, a 4096-byte guard
// and the default policy at priority 0.
int bn_pthread_attr_init(bionic_pthread_attr_t* a) {
  *a = (bionic_pthread_attr_t){0, NULL, DEFAULT_STACK_SIZE, DEFAULT_GUARD_SIZE, SCHED_OTHER, 0};
  return 0;
}
int bn_pthread_attr_destroy(bionic_pthread_attr_t* a) BIONIC_EXPORT(pthread_attr_destroy);
int bn_pthread_attr_destroy(bionic_pthread_attr_t* a) {
  // Overwrites the whole record, so it needs a new init before it can be used again.
  memset(a, 0x42, sizeof *a);
  return 0;
}
int bn_pthread_attr_setdetachstate(bionic_pthread_attr_t* a, int state) BIONIC_EXPORT(pthread_attr_setdetachstate);
int bn_pthread_attr_setdetachstate(bionic_pthread_attr_t* a, int state) {
  if (state == BIONIC_PTHREAD_CREATE_DETACHED) a->flags |= ATTR_DETACHED;
  else if (state == BIONIC_PTHREAD_CREATE_JOINABLE) a->flags &= ~ATTR_DETACHED;
  else return EINVAL;
  return 0;
}
int bn_pthread_attr_getdetachstate(const bionic_pthread_attr_t* a, int* state)
    BIONIC_EXPORT(pthread_attr_getdetachstate);
int bn_pthread_attr_getdetachstate(const bionic_pthread_attr_t* a, int* state) {
  *state = (a->flags & ATTR_DETACHED) ? BIONIC_PTHREAD_CREATE_DETACHED : BIONIC_PTHREAD_CREATE_JOINABLE;
  return 0;
}
int bn_pthread_attr_setstacksize(bionic_pthread_attr_t* a, size_t size) BIONIC_EXPORT(pthread_attr_setstacksize);
int bn_pthread_attr_setstacksize(bionic_pthread_attr_t* a, size_t size) {
  // Only bionic's minimum counts here; a size below glibc's minimum is raised later, in
  // shimAttrToHost.
  if (size < BIONIC_PTHREAD_STACK_MIN) return EINVAL;
  a->stack_size = size;
  return 0;
}
int bn_pthread_attr_getstacksize(const bionic_pthread_attr_t* a, size_t* size)
    BIONIC_EXPORT(pthread_attr_getstacksize);
int bn_pthread_attr_getstacksize(const bionic_pthread_attr_t* a, size_t* size) {
  *size = a->stack_size;
  return 0;
}
int bn_pthread_attr_setstack(bionic_pthread_attr_t* a, void* base, size_t size) BIONIC_EXPORT(pthread_attr_setstack);
int bn_pthread_attr_setstack(bionic_pthread_attr_t* a, void* base, size_t size) {
  // Base and size must both be multiples of 16. On an error the record keeps its earlier stack.
  if (((uintptr_t)base & 15) || (size & 15) || size < BIONIC_PTHREAD_STACK_MIN) return EINVAL;
  a->stack_base = base;
  a->stack_size = size;
  a->flags |= ATTR_USER_STACK;
  return 0;
}
int bn_pthread_attr_getstack(const bionic_pthread_attr_t* a, void** base, size_t* size)
    BIONIC_EXPORT(pthread_attr_getstack);
// The base is NULL unless a stack was supplied or the record came from pthread_getattr_np.
int bn_pthread_attr_getstack(const bionic_pthread_attr_t* a, void** base, size_t* size) {
  *base = a->stack_base;
  *size = a->stack_size;
  return 0;
}
int bn_pthread_attr_setguardsize(bionic_pthread_attr_t* a, size_t size) BIONIC_EXPORT(pthread_attr_setguardsize);
// Stored as given. It has no effect with a caller's own stack, for which shimAttrToHost sets no
// guard.
int bn_pthread_attr_setguardsize(bionic_pthread_attr_t* a, size_t size) {
  a->guard_size = size;
  return 0;
}
int bn_pthread_attr_getguardsize(const bionic_pthread_attr_t* a, size_t* size)
    BIONIC_EXPORT(pthread_attr_getguardsize);
int bn_pthread_attr_getguardsize(const bionic_pthread_attr_t* a, size_t* size) {
  *size = a->guard_size;
  return 0;
}
int bn_pthread_attr_setschedpolicy(bionic_pthread_attr_t* a, int policy) BIONIC_EXPORT(pthread_attr_setschedpolicy);
// Not checked here; a bad policy shows up as an error from pthread_create, and only if explicit
// scheduling was chosen.
int bn_pthread_attr_setschedpolicy(bionic_pthread_attr_t* a, int policy) {
  a->sched_policy = policy;
  return 0;
}
int bn_pthread_attr_getschedpolicy(const bionic_pthread_attr_t* a, int* policy)
    BIONIC_EXPORT(pthread_attr_getschedpolicy);
int bn_pthread_attr_getschedpolicy(const bionic_pthread_attr_t* a, int* policy) {
  *policy = a->sched_policy;
  return 0;
}
int bn_pthread_attr_setschedparam(bionic_pthread_attr_t* a, const struct sched_param* p)
    BIONIC_EXPORT(pthread_attr_setschedparam);
int bn_pthread_attr_setschedparam(bionic_pthread_attr_t* a, const struct sched_param* p) {
  a->sched_priority = p->sched_priority;
  return 0;
}
int bn_pthread_attr_getschedparam(const bionic_pthread_attr_t* a, struct sched_param* p)
    BIONIC_EXPORT(pthread_attr_getschedparam);
int bn_pthread_attr_getschedparam(const bionic_pthread_attr_t* a, struct sched_param* p) {
  p->sched_priority = a->sched_priority;
  return 0;
}
int bn_pthread_attr_setscope(bionic_pthread_attr_t* a, int scope) BIONIC_EXPORT(pthread_attr_setscope);
int bn_pthread_attr_setscope(bionic_pthread_attr_t* a, int scope) {
  (void)a;
  if (scope == PTHREAD_SCOPE_SYSTEM) return 0;
  // Process scope is a valid request that is not supported, hence ENOTSUP; other values are
  // EINVAL.
  return scope == PTHREAD_SCOPE_PROCESS ? ENOTSUP : EINVAL;
}
int bn_pthread_attr_getscope(const bionic_pthread_attr_t* a, int* scope) BIONIC_EXPORT(pthread_attr_getscope);
int bn_pthread_attr_getscope(const bionic_pthread_attr_t* a, int* scope) {
  (void)a;
  *scope = PTHREAD_SCOPE_SYSTEM;
  return 0;
}
int bn_pthread_attr_setinheritsched(bionic_pthread_attr_t* a, int inherit) BIONIC_EXPORT(pthread_attr_setinheritsched);
int bn_pthread_attr_setinheritsched(bionic_pthread_attr_t* a, int inherit) {
  a->flags &= ~(ATTR_INHERIT | ATTR_EXPLICIT);
  if (inherit == BIONIC_PTHREAD_INHERIT_SCHED) a->flags |= ATTR_INHERIT;
  else if (inherit == BIONIC_PTHREAD_EXPLICIT_SCHED) a->flags |= ATTR_EXPLICIT;
  else return EINVAL;
  return 0;
}
int bn_pthread_attr_getinheritsched(const bionic_pthread_attr_t* a, int* inherit)
    BIONIC_EXPORT(pthread_attr_getinheritsched);
int bn_pthread_attr_getinheritsched(const bionic_pthread_attr_t* a, int* inherit) {
  *inherit = (a->flags & ATTR_EXPLICIT) ? BIONIC_PTHREAD_EXPLICIT_SCHED : BIONIC_PTHREAD_INHERIT_SCHED;
  return 0;
}

// A glibc attribute object with what a bionic one says (the caller
// destroys it); also used by timer_create's SIGEV_THREAD.
int shimAttrToHost(const bionic_pthread_attr_t* a, void* hostAttr) {
  pthread_attr_t* host = hostAttr;
  int r = HOST(pthread_attr_init)(host);
  if (r) return r;
  HOST(pthread_attr_setdetachstate)(host, (a->flags & ATTR_DETACHED) ? PTHREAD_CREATE_DETACHED
                                                                      : PTHREAD_CREATE_JOINABLE);
  // A supplied stack is passed on exactly, without raising its size, since the memory beyond it is
  // not ours to use.
  if (a->flags & ATTR_USER_STACK) {
    r = HOST(pthread_attr_setstack)(host, a->stack_base, a->stack_size);
  } else {
    // glibc's minimum is larger than bionic's.
    size_t size = a->stack_size < (size_t)PTHREAD_STACK_MIN ? (size_t)PTHREAD_STACK_MIN : a->stack_size;
    r = HOST(pthread_attr_setstacksize)(host, size);
    if (!r) r = HOST(pthread_attr_setguardsize)(host, a->guard_size);
  }
  // Policy and priority are applied only on an explicit request; otherwise the new thread inherits
  // its creator's.
  if (!r && (a->flags & ATTR_EXPLICIT)) {
    struct sched_param param = {.sched_priority = a->sched_priority};
    r = HOST(pthread_attr_setinheritsched)(host, PTHREAD_EXPLICIT_SCHED);
    // Policy before priority: glibc checks the priority against the policy already in the object,
    // and under the default one a priority such as 10 would be refused.
    if (!r) r = HOST(pthread_attr_setschedpolicy)(host, a->sched_policy);
    if (!r) r = HOST(pthread_attr_setschedparam)(host, &param);
  }
  // On failure the object is destroyed here, so the caller must destroy it only after a result of
  // 0.
  if (r) HOST(pthread_attr_destroy)(host);
  return r;
}

int bn_pthread_create(pthread_t* thread, const bionic_pthread_attr_t* a, void* (*start)(void*), void* arg)
    BIONIC_EXPORT(pthread_create);
int bn_pthread_create(pthread_t* thread, const bionic_pthread_attr_t* a, void* (*start)(void*), void* arg) {
  // With no attributes glibc's own defaults apply, not the 1 MB stack of bn_pthread_attr_init.
  if (!a) return HOST(pthread_create)(thread, NULL, start, arg);
  pthread_attr_t host;
  int r = shimAttrToHost(a, &host);
  if (r) return r;
  r = HOST(pthread_create)(thread, &host, start, arg);
  // The thread does not depend on the attribute object once create has returned, so it is freed on
  // success and failure alike.
  HOST(pthread_attr_destroy)(&host);
  return r;
}

int bn_pthread_getattr_np(pthread_t thread, bionic_pthread_attr_t* a) BIONIC_EXPORT(pthread_getattr_np);
// Reads a running thread's real attributes through a temporary glibc object. Of the flags only the
// detached bit is set, so a thread created from the result gets the same stack size but not the
// same stack.
int bn_pthread_getattr_np(pthread_t thread, bionic_pthread_attr_t* a) {
  pthread_attr_t host;
  int r = HOST(pthread_getattr_np)(thread, &host);
  if (r) return r;
  void* base = NULL;
  size_t size = 0, guard = 0;
  int detach = 0, policy = SCHED_OTHER;
  struct sched_param param = {0};
  HOST(pthread_attr_getstack)(&host, &base, &size);
  HOST(pthread_attr_getguardsize)(&host, &guard);
  HOST(pthread_attr_getdetachstate)(&host, &detach);
  HOST(pthread_attr_getschedpolicy)(&host, &policy);
  HOST(pthread_attr_getschedparam)(&host, &param);
  HOST(pthread_attr_destroy)(&host);
  *a = (bionic_pthread_attr_t){detach == PTHREAD_CREATE_DETACHED ? ATTR_DETACHED : 0, base, size, guard,
                               policy, param.sched_priority};
  return 0;
}

// -------------------------------------------------------------- cleanup
static __thread bionic_pthread_cleanup_t* cleanupTop;

void bn___pthread_cleanup_push(bionic_pthread_cleanup_t* c, void (*routine)(void*), void* arg)
    BIONIC_EXPORT(__pthread_cleanup_push);
// Links the caller's record in as the newest one. Nothing is allocated, so the record must stay
// valid until it is popped or run by pthread_exit.
void bn___pthread_cleanup_push(bionic_pthread_cleanup_t* c, void (*routine)(void*), void* arg) {
  c->prev = cleanupTop;
  c->routine = routine;
  c->arg = arg;
  cleanupTop = c;
}
void bn___pthread_cleanup_pop(bionic_pthread_cleanup_t* c, int execute) BIONIC_EXPORT(__pthread_cleanup_pop);
void bn___pthread_cleanup_pop(bionic_pthread_cleanup_t* c, int execute) {
  // Unlinked before the routine runs, so a routine that calls pthread_exit is not started a second
  // time.
  cleanupTop = c->prev;
  if (execute) c->routine(c->arg);
}

// pthread_exit runs the handlers pushed above before glibc's exit.
void bn_pthread_exit(void* value) BIONIC_EXPORT(pthread_exit);
void bn_pthread_exit(void* value) {
  // Newest first. The top is read again on each turn, so a handler may push and pop records of its
  // own.
  while (cleanupTop) {
    bionic_pthread_cleanup_t* c = cleanupTop;
    cleanupTop = c->prev;
    c->routine(c->arg);
  }
  HOST(pthread_exit)(value);
  __builtin_unreachable();
}

// The kernel id of any thread: glibc's thread CPU clock encodes it
// (clockid = ~tid << 3 | CPUCLOCK_SCHED | CPUCLOCK_PERTHREAD).
pid_t bn_pthread_gettid_np(pthread_t thread) BIONIC_EXPORT(pthread_gettid_np);
pid_t bn_pthread_gettid_np(pthread_t thread) {
  // The calling thread's id is at hand, without a detour through its clock.
  if (pthread_equal(thread, pthread_self())) return shimTid();
  clockid_t clock;
  if (pthread_getcpuclockid(thread, &clock) != 0) return -1;
  // Undoes the encoding: for thread 1234 the clock id is (-1235 << 3) | 6 = -9874, shifting right
  // gives -1235, and the complement is 1234.
  return ~(clock >> 3);
}

// ----------------------------------------------------------------- atfork
typedef struct AtforkEntry {
  struct AtforkEntry* next;
  // Each of the three handlers may be NULL and is then skipped.
  void (*prepare)(void);
  void (*parent)(void);
  void (*child)(void);
  // Identifies the library that registered the entry, for __unregister_atfork; NULL for entries
  // made through pthread_atfork.
  void* dso;
} AtforkEntry;

static AtforkEntry* atforkList;  // in registration order
// Taken in runPrepare and released only after the fork, so the list cannot change while a fork is
// under way.
static volatile int atforkLock;
// Set once glibc has accepted the three run functions; registering them twice would run every
// handler twice. Guarded by atforkLock.
static int atforkHooked;

static void runPrepare(void) {
  shimLock(&atforkLock);
  // Prepare handlers run in the reverse order of registration.
  AtforkEntry* reversed[256];
  int n = 0;
  for (AtforkEntry* e = atforkList; e && n < 256; e = e->next) reversed[n++] = e;
  while (n-- > 0)
    if (reversed[n]->prepare) reversed[n]->prepare();
}
// Runs in registration order and then lets go of the lock that runPrepare took.
static void runParent(void) {
  for (AtforkEntry* e = atforkList; e; e = e->next)
    if (e->parent) e->parent();
  shimUnlock(&atforkLock);
}
static void runChild(void) {
  // The child starts with a copy of the held lock but only the forking thread, so a plain store
  // frees it, with nobody to wake.
  atforkLock = 0;
  for (AtforkEntry* e = atforkList; e; e = e->next)
    if (e->child) e->child();
}

int bn___register_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void), void* dso)
    BIONIC_EXPORT(__register_atfork);
int bn___register_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void), void* dso) {
  // Allocated before taking the lock, so running out of memory needs no unlocking.
  AtforkEntry* entry = malloc(sizeof *entry);
  if (!entry) return ENOMEM;
  *entry = (AtforkEntry){NULL, prepare, parent, child, dso};
  shimLock(&atforkLock);
  // The first registration hooks into glibc. If that fails the flag stays 0, and the next call
  // tries again.
  if (!atforkHooked) {
    int r = HOST(__register_atfork)(runPrepare, runParent, runChild, NULL);
    if (r) {
      shimUnlock(&atforkLock);
      free(entry);
      return r;
    }
    atforkHooked = 1;
  }
  // Walks to the last link, so new entries go at the end and the list stays in registration order.
  // In an empty list, tail is the head itself.
  AtforkEntry** tail = &atforkList;
  while (*tail) tail = &(*tail)->next;
  *tail = entry;
  shimUnlock(&atforkLock);
  return 0;
}

void bn___unregister_atfork(void* dso) BIONIC_EXPORT(__unregister_atfork);
void bn___unregister_atfork(void* dso) {
  shimLock(&atforkLock);
  // at points to the link that leads to the current entry, so removing the first one needs no
  // special case. After a removal it stays put, as it already leads to the next entry.
  for (AtforkEntry** at = &atforkList; *at;) {
    if ((*at)->dso == dso) {
      AtforkEntry* gone = *at;
      *at = gone->next;
      free(gone);
    } else {
      at = &(*at)->next;
    }
  }
  shimUnlock(&atforkLock);
}

int bn_pthread_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void))
    BIONIC_EXPORT(pthread_atfork);
int bn_pthread_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void)) {
  // With a NULL dso, the entry stays until __unregister_atfork is called with NULL.
  return bn___register_atfork(prepare, parent, child, NULL);
}
