// Miscellaneous calls: uname, time and clocks, sleeping, limits, signal
// actions and masks (recorded, not delivered), sigaltstack, the program's
// own path, epoll, socketpair, poll and select.
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

// Never runs here: SIGUSR1 is raised while blocked and taken by sigtimedwait before it is
// unblocked. Only its address matters, to compare with what sigaction reports.
static void handler(int sig) { (void)sig; }

int main(int argc, char** argv) {
  struct utsname u;
  printf("uname %d machine %s sysname %s\n", uname(&u), u.machine, u.sysname);

  struct timespec a, b, res;
  clock_gettime(CLOCK_MONOTONIC, &a);
  struct timespec nap = {0, 2000000};
  printf("nanosleep %d\n", nanosleep(&nap, NULL));
  clock_gettime(CLOCK_MONOTONIC, &b);
  // The nanosecond difference may be negative across a second boundary: from 1 s 999000000 ns to 2
  // s 1000000 ns it is 1000000000 - 998000000 = 2000000.
  long long ns = (b.tv_sec - a.tv_sec) * 1000000000LL + (b.tv_nsec - a.tv_nsec);
  printf("monotonic advanced by the nap %d\n", ns >= 2000000);
  printf("clock_getres %d\n", clock_getres(CLOCK_MONOTONIC, &res));
  struct timeval tv;
  printf("gettimeofday %d sane %d\n", gettimeofday(&tv, NULL), tv.tv_sec > 1600000000);
  // Both clocks count whole seconds here, so a second that ticks over between the two calls is
  // allowed for.
  printf("time agrees %d\n", (long)time(NULL) - (long)tv.tv_sec <= 1);

  struct rlimit rl;
  printf("getrlimit %d\n", getrlimit(RLIMIT_NOFILE, &rl));
  struct sysinfo si;
  printf("sysinfo %d\n", sysinfo(&si));
  char cwd[256];
  printf("getcwd %d\n", getcwd(cwd, sizeof cwd) != NULL);

  char exe[512] = {0};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // argv[0] may hold a path or a bare name; without a slash the whole string is used.
  const char* base = strrchr(argv[0], '/');
  base = base ? base + 1 : argv[0];
  printf("self exe ends with the program name %d\n", n > 0 && strstr(exe, base) != NULL);
  (void)argc;

  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGUSR2);
  sa.sa_flags = SA_RESTART;
  printf("sigaction %d\n", sigaction(SIGUSR1, &sa, NULL));
  sigaction(SIGUSR1, NULL, &old);
  printf("handler kept %d mask kept %d restart kept %d\n", old.sa_handler == handler,
         sigismember(&old.sa_mask, SIGUSR2), !!(old.sa_flags & SA_RESTART));
  printf("sigaction SIGKILL fails with EINVAL %d\n", sigaction(SIGKILL, &sa, NULL) < 0 && errno == EINVAL);
  signal(SIGPIPE, SIG_IGN);
  // signal returns the previous disposition, which the call above has just set.
  printf("SIGPIPE ignored %d\n", signal(SIGPIPE, SIG_IGN) == SIG_IGN);

  sigset_t set, got;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  // Real-time signals are numbered above 31, so this bit tests the part of the mask beyond the
  // classic signals.
  sigaddset(&set, SIGRTMIN + 3);
  printf("sigprocmask %d\n", sigprocmask(SIG_BLOCK, &set, NULL));
  sigprocmask(SIG_SETMASK, NULL, &got);
  printf("blocked usr1 %d rt %d usr2 %d\n", sigismember(&got, SIGUSR1), sigismember(&got, SIGRTMIN + 3),
         sigismember(&got, SIGUSR2));
  // Must follow the block above: the signal then stays pending instead of running the handler.
  raise(SIGUSR1);
  sigset_t pend;
  sigpending(&pend);
  printf("pending usr1 %d\n", sigismember(&pend, SIGUSR1));
  struct timespec zero = {0, 0};
  // Takes the pending signal without calling the handler, and the zero timeout keeps it from
  // waiting. It has to come before the unblock, which would otherwise deliver the signal.
  printf("sigtimedwait takes it %d\n", sigtimedwait(&set, NULL, &zero) == SIGUSR1);
  sigprocmask(SIG_UNBLOCK, &set, NULL);
  sigprocmask(SIG_SETMASK, NULL, &got);
  printf("unblocked %d\n", !sigismember(&got, SIGUSR1));

  static char altstack[16384];
  stack_t ss = {altstack, 0, sizeof altstack}, oss;
  printf("sigaltstack %d\n", sigaltstack(&ss, &oss));
  printf("old disabled %d\n", !!(oss.ss_flags & SS_DISABLE));
  // A null new stack only queries, so this reads back what the first call set.
  sigaltstack(NULL, &oss);
  printf("kept size %d flags %d\n", oss.ss_size == sizeof altstack, oss.ss_flags);
  // 100 bytes is below the smallest size the kernel accepts for a signal stack.
  ss.ss_size = 100;
  printf("small stack fails with ENOMEM %d\n", sigaltstack(&ss, NULL) < 0 && errno == ENOMEM);

  int sv[2];
  printf("socketpair %d\n", socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  int ep = epoll_create1(0);
  // All eight bytes of the data differ, so a lost or swapped half would show after epoll_wait.
  struct epoll_event ev = {EPOLLIN, {.u64 = 0x1122334455667788ULL}};
  printf("epoll_ctl %d\n", epoll_ctl(ep, EPOLL_CTL_ADD, sv[1], &ev));
  // These two bytes stay unread until the recv below, so epoll_wait, poll and select each find
  // sv[1] readable.
  send(sv[0], "hi", 2, 0);
  struct epoll_event out[4];
  memset(out, 0, sizeof out);
  int ne = epoll_wait(ep, out, 4, 1000);
  printf("epoll_wait %d data ok %d events %d\n", ne, out[0].data.u64 == 0x1122334455667788ULL,
         (int)out[0].events);
  printf("epoll_wait bad maxevents fails %d\n", epoll_wait(ep, out, 0, 0) < 0 && errno == EINVAL);
  struct pollfd pf = {sv[1], POLLIN, 0};
  printf("poll %d revents %d\n", poll(&pf, 1, 0), pf.revents);
  fd_set rd;
  FD_ZERO(&rd);
  FD_SET(sv[1], &rd);
  struct timeval tz = {0, 0};
  // The first argument is the highest descriptor plus one, and the zero timeout makes this a poll.
  printf("select %d\n", select(sv[1] + 1, &rd, NULL, NULL, &tz));
  char buf[8] = {0};
  printf("recv %d '%s'\n", (int)recv(sv[1], buf, sizeof buf - 1, 0), buf);
  printf("isatty stdin %d\n", isatty(0));
  return 0;
}
