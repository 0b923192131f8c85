// Nested delivery: a handler interrupted by another signal, a handler whose
// own blocking read is interrupted by a timer signal, handlers that run
// while the main code is blocked in a system call and that block in turn,
// the interrupted registers kept across all of it, and many rounds of a
// blocked call left by siglongjmp from its handler.
#define _GNU_SOURCE
#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

static volatile char trace[128];
static volatile int traceLen;
static void note(char c) {
  if (traceLen < (int)sizeof trace - 1) trace[traceLen++] = c;
}

static int pipeA[2], pipeB[2];

static void oneShot(long usec) {
  struct itimerval it = {{0, 0}, {0, usec}};
  setitimer(ITIMER_REAL, &it, NULL);
}

static void onUsr2(int sig) {
  (void)sig;
  note('2');
}

static void onUsr1(int sig) {
  (void)sig;
  note('1');
  raise(SIGUSR2);  // runs inside this handler
  note('1');
}

// SIGALRM while the SIGUSR1 handler waits on pipe B: feed it.
static void onAlarmFeedB(int sig) {
  (void)sig;
  note('A');
  write(pipeB[1], "b", 1);
}

static void onUsr1Blocking(int sig) {
  (void)sig;
  note('[');
  oneShot(30000);
  char c;
  ssize_t n = read(pipeB[0], &c, 1);  // blocks until the alarm handler writes
  note(n == 1 && c == 'b' ? 'r' : '?');
  note(']');
}

// Two levels inside a blocking call of the main code: the first SIGALRM
// arrives while main reads pipe A; its handler arms a second alarm and reads
// pipe B, which the second alarm (SA_NODEFER lets it nest) interrupts and
// feeds; then the first handler writes pipe A.
static volatile int alarmLevel;
static void onAlarmTwoLevels(int sig) {
  (void)sig;
  int level = ++alarmLevel;
  note('0' + level);
  if (level == 1) {
    oneShot(30000);
    char c;
    ssize_t n = read(pipeB[0], &c, 1);  // interrupted by the second alarm, then fed
    note(n == 1 ? 'b' : '?');
    write(pipeA[1], "a", 1);
  } else {
    write(pipeB[1], "b", 1);
  }
  alarmLevel--;
}

static sigjmp_buf env;
static void onAlarmJump(int sig) {
  (void)sig;
  siglongjmp(env, 1);
}

static void install(int sig, void (*fn)(int), int flags) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = fn;
  sa.sa_flags = flags;
  sigaction(sig, &sa, NULL);
}

int main(void) {
  pipe(pipeA);
  pipe(pipeB);
  install(SIGUSR1, onUsr1, 0);
  install(SIGUSR2, onUsr2, 0);
  raise(SIGUSR1);
  note('|');

  install(SIGUSR1, onUsr1Blocking, 0);
  install(SIGALRM, onAlarmFeedB, SA_RESTART);
  raise(SIGUSR1);
  note('|');

  install(SIGALRM, onAlarmTwoLevels, SA_RESTART | SA_NODEFER);
  oneShot(30000);
  char c = 0;
  register int keep1 = 0x1234;
  register int keep2 = 0x5678;
  __asm__ volatile("" : "+r"(keep1), "+r"(keep2));
  ssize_t n = read(pipeA[0], &c, 1);
  __asm__ volatile("" : "+r"(keep1), "+r"(keep2));
  note(n == 1 && c == 'a' ? 'a' : '?');
  note(keep1 == 0x1234 && keep2 == 0x5678 ? 'k' : '?');
  trace[traceLen] = 0;
  printf("trace: %s\n", (const char*)trace);

  // A blocked read left by siglongjmp from its handler, round after round.
  install(SIGALRM, onAlarmJump, 0);
  int left = 0;
  for (int i = 0; i < 12; i++) {
    if (sigsetjmp(env, 1) == 0) {
      oneShot(5000);
      read(pipeA[0], &c, 1);
    } else {
      left++;
    }
  }
  printf("reads left by siglongjmp: %d of 12\n", left);
  // Signals still arrive afterwards.
  install(SIGUSR1, onUsr2, 0);
  traceLen = 0;
  raise(SIGUSR1);
  trace[traceLen] = 0;
  printf("after: %s\n", (const char*)trace);
  return 0;
}
