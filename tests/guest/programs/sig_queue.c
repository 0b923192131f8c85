// Queued signals: sigqueue to the own process (SI_QUEUE with its value),
// real-time signals queued once per send while standard ones coalesce, and
// sigwaitinfo/sigtimedwait taking a signal that is already pending for the
// process or the thread.
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static volatile int logged;
static struct {
  int sig, code, value, fromSelf;
} seen[16];

static void onSignal(int sig, siginfo_t* info, void* context) {
  (void)context;
  if (logged < 16) {
    seen[logged].sig = sig;
    seen[logged].code = info->si_code;
    seen[logged].value = info->si_code == SI_QUEUE ? info->si_value.sival_int : 0;
    seen[logged].fromSelf = info->si_pid == getpid();
  }
  logged++;
}

static const char* name(int sig) {
  if (sig == SIGUSR1) return "SIGUSR1";
  if (sig == SIGUSR2) return "SIGUSR2";
  static char text[24];
  snprintf(text, sizeof text, "SIGRTMIN+%d", sig - SIGRTMIN);
  return text;
}

static const char* code(int c) {
  switch (c) {
    case SI_USER: return "SI_USER";
    case SI_QUEUE: return "SI_QUEUE";
    case SI_TKILL: return "SI_TKILL";
    default: return "other";
  }
}

static void printLog(const char* title) {
  printf("%s: %d deliveries\n", title, logged);
  for (int i = 0; i < logged && i < 16; i++)
    printf("  %s %s value %d from self %d\n", name(seen[i].sig), code(seen[i].code), seen[i].value,
           seen[i].fromSelf);
  logged = 0;
}

static void block(int sig, int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(how, &set, NULL);
}

static int queue(int sig, int value) {
  union sigval v;
  v.sival_int = value;
  return sigqueue(getpid(), sig, v);
}

// showCode 0 leaves out the sender's code (a thread-directed send gives
// SI_TKILL on ARM Linux, which qemu-arm does not show).
static void waitFor(int sig, const char* how, int showCode) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  siginfo_t info;
  memset(&info, 0, sizeof info);
  int r;
  if (how[0] == 'i') {
    r = sigwaitinfo(&set, &info);
  } else {
    struct timespec t = {2, 0};
    r = sigtimedwait(&set, &info, &t);
  }
  printf("%s -> %s, %s value %d from self %d\n", how, r > 0 ? name(r) : "error", showCode ? code(info.si_code) : "-",
         info.si_code == SI_QUEUE ? info.si_value.sival_int : 0, info.si_pid == getpid());
}

int main(void) {
  setvbuf(stdout, NULL, _IONBF, 0);  // a hang shows how far the program got
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onSignal;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGUSR1, &sa, NULL);
  sigaction(SIGUSR2, &sa, NULL);
  sigaction(SIGRTMIN + 1, &sa, NULL);
  sigaction(SIGRTMIN + 2, &sa, NULL);

  // sigqueue to the own process, the signal unblocked: delivered before
  // sigqueue returns, with SI_QUEUE and the value.
  printf("sigqueue: %d\n", queue(SIGUSR1, 1234));
  printLog("unblocked sigqueue");

  // Three sends of a real-time signal and of a standard one while both are
  // blocked: on unblock the real-time one comes three times in the order
  // sent, the standard one once.
  block(SIGRTMIN + 1, SIG_BLOCK);
  block(SIGUSR2, SIG_BLOCK);
  for (int i = 1; i <= 3; i++) {
    queue(SIGRTMIN + 1, 10 * i);
    kill(getpid(), SIGUSR2);
  }
  printf("before unblock: %d deliveries\n", logged);
  block(SIGUSR2, SIG_UNBLOCK);
  block(SIGRTMIN + 1, SIG_UNBLOCK);
  printLog("after unblock");

  // Real-time signals sent by kill queue as well.
  block(SIGRTMIN + 2, SIG_BLOCK);
  kill(getpid(), SIGRTMIN + 2);
  kill(getpid(), SIGRTMIN + 2);
  block(SIGRTMIN + 2, SIG_UNBLOCK);
  printLog("kill twice");

  // A signal already pending (blocked, sent to the own process or thread)
  // is taken by sigwaitinfo and sigtimedwait at once, with its siginfo.
  block(SIGUSR1, SIG_BLOCK);
  queue(SIGUSR1, 42);
  waitFor(SIGUSR1, "info", 1);
  kill(getpid(), SIGUSR1);
  waitFor(SIGUSR1, "timed", 1);
  raise(SIGUSR1);
  waitFor(SIGUSR1, "info", 0);
  block(SIGRTMIN + 1, SIG_BLOCK);
  queue(SIGRTMIN + 1, 7);
  queue(SIGRTMIN + 1, 8);
  waitFor(SIGRTMIN + 1, "info", 1);
  waitFor(SIGRTMIN + 1, "timed", 1);

  // Nothing pending: sigtimedwait with a zero timeout gives EAGAIN.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  struct timespec zero = {0, 0};
  int r = sigtimedwait(&set, NULL, &zero);
  printf("nothing pending: %d %s\n", r, r < 0 && errno == EAGAIN ? "EAGAIN" : "?");
  printf("handler ran %d times meanwhile\n", logged);
  return 0;
}
