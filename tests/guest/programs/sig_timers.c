// Timer signals interrupting blocking calls: alarm and pause, setitimer and
// a blocking pipe read with and without SA_RESTART (the handler writes the
// byte that the restarted read then gets), nanosleep interrupted with the
// time left, and a periodic timer counted in a busy loop.
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static int pipeFds[2];
static volatile int alarms;

static void onAlarm(int sig) {
  (void)sig;
  alarms++;
}

static void onAlarmWrite(int sig) {
  (void)sig;
  alarms++;
  write(pipeFds[1], "x", 1);
}

static void oneShot(long usec) {
  struct itimerval it = {{0, 0}, {0, usec}};
  setitimer(ITIMER_REAL, &it, NULL);
}

static void install(void (*fn)(int), int flags) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = fn;
  sa.sa_flags = flags;
  sigaction(SIGALRM, &sa, NULL);
}

int main(void) {
  install(onAlarm, 0);
  alarm(1);
  int r = pause();
  printf("pause: %d eintr %d alarms %d\n", r, errno == EINTR, alarms);

  pipe(pipeFds);
  char c = 0;
  install(onAlarmWrite, 0);
  oneShot(50000);
  errno = 0;
  ssize_t n = read(pipeFds[0], &c, 1);
  printf("read without SA_RESTART: %d eintr %d alarms %d\n", (int)n, errno == EINTR, alarms);
  n = read(pipeFds[0], &c, 1);
  printf("second read: %d byte %c\n", (int)n, c);

  install(onAlarmWrite, SA_RESTART);
  oneShot(50000);
  c = 0;
  errno = 0;
  n = read(pipeFds[0], &c, 1);
  printf("read with SA_RESTART: %d errno %d byte %c alarms %d\n", (int)n, errno, c, alarms);

  install(onAlarm, 0);
  oneShot(50000);
  struct timespec req = {5, 0}, rem = {0, 0};
  r = nanosleep(&req, &rem);
  printf("nanosleep: %d eintr %d time left %d\n", r, errno == EINTR, rem.tv_sec >= 3 && rem.tv_sec <= 5);

  alarms = 0;
  struct itimerval it = {{0, 10000}, {0, 10000}};
  setitimer(ITIMER_REAL, &it, NULL);
  volatile unsigned long spin = 0;
  while (alarms < 5) spin++;
  struct itimerval stop = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &stop, NULL);
  printf("periodic timer: at least 5 alarms %d\n", alarms >= 5);
  return 0;
}
