// The helpers of shim.h that every stand-in library may use: the fatal
// exit, futex waits, the thread id, the tables' lock, signal sets.
#define _GNU_SOURCE
#include "shim.h"

#include <errno.h>
#include <limits.h>
#include <linux/futex.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

// write may take only part of the text, so the loop advances by n and repeats. EINTR is retried;
// another error or a count of 0 gives up, since there is nowhere left to report it.
static void writeAll(const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(2, text, length);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    text += n;
    length -= (size_t)n;
  }
}

void shimFatal(const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(line, sizeof line - 1, format, ap);
  va_end(ap);
  if (n < 0) n = 0;
  // vsnprintf returns the uncut length. A message of 600 characters gives n = 600, cut here to
  // 510, so that the newline lands in line[510] and 511 bytes are written.
  if ((size_t)n > sizeof line - 2) n = sizeof line - 2;
  line[n++] = '\n';
  writeAll(line, (size_t)n);
  abort();
}

int shimFutexWait(volatile int* word, int expected, int shared, const struct timespec* abstime,
                  int realtimeClock) {
  int op;
  long r;
  if (abstime) {
    // FUTEX_WAIT_BITSET takes its timeout as an absolute time, which FUTEX_WAIT would read as a
    // relative one.
    op = FUTEX_WAIT_BITSET | (realtimeClock ? FUTEX_CLOCK_REALTIME : 0);
    if (!shared) op |= FUTEX_PRIVATE_FLAG;
    r = syscall(SYS_futex, word, op, expected, abstime, NULL, FUTEX_BITSET_MATCH_ANY);
  } else {
    op = FUTEX_WAIT | (shared ? 0 : FUTEX_PRIVATE_FLAG);
    r = syscall(SYS_futex, word, op, expected, NULL, NULL, 0);
  }
  return r == 0 ? 0 : errno;
}

void shimFutexWake(volatile int* word, int shared, int count) {
  syscall(SYS_futex, word, FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG), count, NULL, NULL, 0);
}

int shimCheckTimespec(const struct timespec* t) {
  if (!t || t->tv_nsec < 0 || t->tv_nsec >= 1000000000L) return EINVAL;
  return 0;
}

void shimMonotonicDeadline(struct timespec* out, long long nanoseconds) {
  clock_gettime(CLOCK_MONOTONIC, out);
  // Carries whole seconds over so that tv_nsec stays below one second: 900000000 plus 1300000000
  // gives 2200000000, which adds 2 to tv_sec and leaves 200000000.
  long long total = (long long)out->tv_nsec + nanoseconds;
  out->tv_sec += (time_t)(total / 1000000000LL);
  out->tv_nsec = (long)(total % 1000000000LL);
}

int shimTid(void) {
  // Not cached: a cached id would go stale in the child of fork().
  return (int)syscall(SYS_gettid);
}

// The word is 0 when free, 1 when held and 2 when held with possible waiters. A thread that had to
// wait takes the lock as 2, because others may still be asleep; shimUnlock makes the wake call
// only when it finds 2.
void shimLock(volatile int* word) {
  int c = __sync_val_compare_and_swap(word, 0, 1);
  if (c == 0) return;
  do {
    if (c == 2 || __sync_val_compare_and_swap(word, 1, 2) != 0) shimFutexWait(word, 2, 0, NULL, 0);
  } while ((c = __sync_val_compare_and_swap(word, 0, 2)) != 0);
}

void shimUnlock(volatile int* word) {
  if (__atomic_exchange_n(word, 0, __ATOMIC_RELEASE) == 2) shimFutexWake(word, 0, 1);
}

// The bionic word fills the first word of glibc's larger set; the rest must be cleared, or stray
// bits would count as signals.
void shimSigsetToHost(const bionic_sigset_t* in, void* hostSet) {
  sigset_t* set = (sigset_t*)hostSet;
  memset(set, 0, sizeof *set);
  set->__val[0] = *in;
}

void shimSigsetFromHost(const void* hostSet, bionic_sigset_t* out) {
  *out = ((const sigset_t*)hostSet)->__val[0];
}
