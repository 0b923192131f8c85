// guest-cflags: -pthread
// SIGCHLD: the handler's siginfo for an exited and a killed child, waiting
// for it in sigsuspend, and forks made while other threads keep running
// (each fork stops them first) whose children run guest code and report
// back.
//
// No case stops a child: qemu-arm does not pass SA_NOCLDSTOP to the host and
// delivers a SIGCHLD for the stop, where ARM Linux sends none.
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile int chldCount, chldCode, chldStatus, chldPidOk;
static volatile pid_t expected;

static void onChld(int sig, siginfo_t* info, void* uc) {
  (void)sig;
  (void)uc;
  chldCount++;
  chldCode = info->si_code;
  chldStatus = info->si_status;
  chldPidOk = info->si_pid == expected;
}

static volatile int spinStop;
static volatile unsigned long spins[2];
static void* spinner(void* arg) {
  long i = (long)arg;
  while (!spinStop) spins[i]++;
  return NULL;
}

static void waitForChld(int count) {
  sigset_t none;
  sigemptyset(&none);
  while (chldCount < count) sigsuspend(&none);
}

int main(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onChld;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGCHLD, &sa, NULL);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGCHLD);
  sigprocmask(SIG_BLOCK, &block, &old);

  fflush(stdout);
  pid_t c = fork();
  if (c == 0) _exit(7);
  expected = c;
  waitForChld(1);
  int status;
  waitpid(c, &status, 0);
  printf("exited child: sigchld %d code exited %d status %d pid %d\n", chldCount, chldCode == CLD_EXITED,
         chldStatus, chldPidOk);

  fflush(stdout);
  c = fork();
  if (c == 0) {
    for (;;) pause();
  }
  expected = c;
  kill(c, SIGKILL);
  waitForChld(2);
  waitpid(c, &status, 0);
  printf("killed child: sigchld %d code killed %d status %d pid %d\n", chldCount, chldCode == CLD_KILLED,
         chldStatus, chldPidOk);

  pthread_t t[2];
  for (long i = 0; i < 2; i++) pthread_create(&t[i], NULL, spinner, (void*)i);
  int good = 0;
  for (int i = 0; i < 8; i++) {
    fflush(stdout);
    int p[2];
    pipe(p);
    c = fork();
    if (c == 0) {
      // Only this thread exists in the child; it runs guest code at once.
      volatile unsigned sum = 0;
      for (unsigned k = 0; k < 1000; k++) sum += k;
      char msg = sum == 499500 ? 'y' : 'n';
      write(p[1], &msg, 1);
      _exit(i);
    }
    expected = c;
    close(p[1]);
    char msg = 0;
    read(p[0], &msg, 1);
    close(p[0]);
    waitForChld(3 + i);
    waitpid(c, &status, 0);
    if (msg == 'y' && WEXITSTATUS(status) == i && chldStatus == i) good++;
  }
  spinStop = 1;
  for (int i = 0; i < 2; i++) pthread_join(t[i], NULL);
  printf("forks beside running threads: %d of 8, spinners ran %d\n", good, spins[0] > 0 && spins[1] > 0);
  sigprocmask(SIG_SETMASK, &old, NULL);
  return 0;
}
