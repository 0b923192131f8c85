// guest-cflags: -pthread
// Signals and threads: pthread_kill to a thread in sigsuspend, the suspend
// mask in the handler and the old mask after it, per-thread masks steering a
// process-directed signal to the one thread that accepts it, sigwaitinfo for
// a blocked signal, and sigpending of a blocked signal on one thread only.
//
// sigwaitinfo's si_code is not compared: qemu-arm reports 0 where ARM Linux
// reports SI_TKILL for a signal sent with pthread_kill.
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static volatile pid_t handlerTid;
static volatile int handled, usr2BlockedInHandler;

static pid_t tid(void) { return (pid_t)syscall(SYS_gettid); }

static void onUsr1(int sig) {
  (void)sig;
  sigset_t cur;
  sigprocmask(SIG_BLOCK, NULL, &cur);
  usr2BlockedInHandler = sigismember(&cur, SIGUSR2);
  handlerTid = tid();
  handled++;
}

static void pauseMs(int ms) {
  struct timespec t = {0, ms * 1000000L};
  nanosleep(&t, NULL);
}

static pthread_t mainThread;
static void* kickMain(void* arg) {
  (void)arg;
  pauseMs(50);
  pthread_kill(mainThread, SIGUSR1);
  return NULL;
}

static volatile pid_t workerTid;
static volatile int workerReady, workerStop;
static void* acceptingWorker(void* arg) {
  (void)arg;
  sigset_t open;
  sigemptyset(&open);
  pthread_sigmask(SIG_SETMASK, &open, NULL);
  workerTid = tid();
  workerReady = 1;
  while (!workerStop) pauseMs(5);
  return NULL;
}

static volatile int waitedSig, waitedPidOk;
static void* waiter(void* arg) {
  (void)arg;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR2);
  siginfo_t info;
  waitedSig = sigwaitinfo(&set, &info);
  waitedPidOk = info.si_pid == getpid();
  return NULL;
}

static volatile int threadPending, mainPending;
static void* pendingChecker(void* arg) {
  (void)arg;
  sigset_t p;
  sigpending(&p);
  threadPending = sigismember(&p, SIGUSR2);
  return NULL;
}

int main(void) {
  mainThread = pthread_self();
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onUsr1;
  sigaction(SIGUSR1, &sa, NULL);

  // sigsuspend: SIGUSR1 blocked except while suspended; the suspend mask
  // (SIGUSR2 blocked) holds in the handler.
  sigset_t block, old, suspendMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigprocmask(SIG_BLOCK, &block, &old);
  pthread_t t;
  pthread_create(&t, NULL, kickMain, NULL);
  sigemptyset(&suspendMask);
  sigaddset(&suspendMask, SIGUSR2);
  int r = sigsuspend(&suspendMask);
  int e = errno;
  pthread_join(t, NULL);
  sigset_t now;
  sigprocmask(SIG_BLOCK, NULL, &now);
  printf("sigsuspend: %d eintr %d handled %d on main %d usr2 blocked in handler %d\n", r, e == EINTR, handled,
         handlerTid == getpid(), usr2BlockedInHandler);
  printf("after sigsuspend: usr1 blocked %d usr2 blocked %d\n", sigismember(&now, SIGUSR1),
         sigismember(&now, SIGUSR2));

  // A process-directed signal goes to the thread that does not block it.
  handled = 0;
  pthread_create(&t, NULL, acceptingWorker, NULL);
  while (!workerReady) pauseMs(1);
  kill(getpid(), SIGUSR1);
  while (!handled) pauseMs(1);
  workerStop = 1;
  pthread_join(t, NULL);
  printf("process signal: handled %d by the worker %d\n", handled, handlerTid == workerTid);

  // sigwaitinfo of a blocked signal sent with pthread_kill.
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &block, NULL);
  pthread_create(&t, NULL, waiter, NULL);
  pauseMs(30);
  pthread_kill(t, SIGUSR2);
  pthread_join(t, NULL);
  printf("sigwaitinfo: sig %d sender %d\n", waitedSig, waitedPidOk);

  // A signal pending on the main thread is not pending on another thread.
  pthread_kill(mainThread, SIGUSR2);
  sigset_t p;
  sigpending(&p);
  mainPending = sigismember(&p, SIGUSR2);
  pthread_create(&t, NULL, pendingChecker, NULL);
  pthread_join(t, NULL);
  printf("pending: main %d other thread %d\n", mainPending, threadPending);
  struct timespec zero = {0, 0};
  printf("collected: %d\n", sigtimedwait(&block, NULL, &zero));
  sigprocmask(SIG_SETMASK, &old, NULL);
  return 0;
}
