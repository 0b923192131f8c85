// sigaltstack: a handler with SA_ONSTACK runs on the alternate stack and
// sees SS_ONSTACK, one without it runs on the interrupted stack, a disabled
// alternate stack is not used, sigaltstack refuses changes while on it, and
// a stack overflow is caught on the alternate stack.
#define _GNU_SOURCE
#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char* altBase;
static const size_t altSize = 64 * 1024;
static volatile int onAlt, flagsOnStack, changeRefused;

static void onUsr(int sig) {
  (void)sig;
  char here;
  onAlt = &here >= altBase && &here < altBase + altSize;
  stack_t cur;
  sigaltstack(NULL, &cur);
  flagsOnStack = cur.ss_flags;
  // Only tried on the alternate stack: elsewhere the change would succeed
  // and survive the handler's return on ARM Linux, where qemu-arm puts the
  // saved stack back.
  changeRefused = 0;
  if (onAlt) {
    stack_t other = {.ss_sp = malloc(8192), .ss_size = 8192, .ss_flags = 0};
    changeRefused = sigaltstack(&other, NULL) == -1 && errno == EPERM;
  }
}

static sigjmp_buf env;
static volatile int overflowOnAlt;
static void onOverflow(int sig) {
  (void)sig;
  char here;
  overflowOnAlt = &here >= altBase && &here < altBase + altSize;
  siglongjmp(env, 1);
}

#pragma GCC diagnostic ignored "-Winfinite-recursion"
static int recurse(volatile char* p, int n) {
  volatile char buf[256];
  buf[0] = (char)n;
  buf[255] = p ? p[0] : 0;
  return recurse(buf, n + 1) + buf[1];
}

int main(void) {
  altBase = malloc(altSize);
  stack_t ss = {.ss_sp = altBase, .ss_size = altSize, .ss_flags = 0};
  printf("sigaltstack set: %d\n", sigaltstack(&ss, NULL));
  stack_t small = {.ss_sp = altBase, .ss_size = 1024, .ss_flags = 0};
  printf("too small refused: %d\n", sigaltstack(&small, NULL) == -1 && errno == ENOMEM);
  stack_t cur;
  sigaltstack(NULL, &cur);
  printf("outside: flags %d size ok %d\n", cur.ss_flags, cur.ss_size == altSize);

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onUsr;
  sa.sa_flags = SA_ONSTACK;
  sigaction(SIGUSR1, &sa, NULL);
  raise(SIGUSR1);
  printf("onstack handler: on alt %d flags %d change refused %d\n", onAlt, flagsOnStack, changeRefused);

  sa.sa_flags = 0;
  sigaction(SIGUSR1, &sa, NULL);
  raise(SIGUSR1);
  printf("plain handler: on alt %d flags %d\n", onAlt, flagsOnStack);

  stack_t off = {.ss_flags = SS_DISABLE};
  sigaltstack(&off, NULL);
  sa.sa_flags = SA_ONSTACK;
  sigaction(SIGUSR1, &sa, NULL);
  raise(SIGUSR1);
  sigaltstack(NULL, &cur);
  printf("disabled: on alt %d flags %d\n", onAlt, cur.ss_flags);

  sigaltstack(&ss, NULL);
  sa.sa_handler = onOverflow;
  sa.sa_flags = SA_ONSTACK;
  sigaction(SIGSEGV, &sa, NULL);
  if (sigsetjmp(env, 1) == 0) recurse(NULL, 0);
  printf("overflow caught on alt %d\n", overflowOnAlt);
  return 0;
}
