// Process calls: fork and waitpid with exit statuses, vfork, a pipe between
// parent and child, kill of a child, wait4 and the process identities.
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(void) {
  fflush(stdout);
  pid_t self = getpid();
  int p[2];
  pipe(p);
  pid_t child = fork();
  if (child == 0) {
    close(p[0]);
    char msg[64];
    int n = snprintf(msg, sizeof msg, "child ppid matches %d", getppid() == self);
    write(p[1], msg, n);
    // _exit skips the stdio flush, so the child cannot write out a copy of the parent's buffer.
    _exit(7);
  }
  // With the parent's write end closed, the read below sees end of file if the child ends without
  // writing, instead of blocking.
  close(p[1]);
  char buf[64] = {0};
  read(p[0], buf, sizeof buf - 1);
  close(p[0]);
  int status = 0;
  printf("fork child %d, parent pid kept %d\n", child > 0 && child != self, getpid() == self);
  printf("%s\n", buf);
  printf("waitpid %d exited %d status %d\n", waitpid(child, &status, 0) == child, WIFEXITED(status),
         WEXITSTATUS(status));

  pid_t v = vfork();
  // A vfork child borrows the parent's memory while the parent is suspended, so it does nothing
  // but _exit.
  if (v == 0) _exit(3);
  printf("vfork waitpid %d status %d\n", waitpid(v, &status, 0) == v, WEXITSTATUS(status));

  fflush(stdout);
  pid_t sleeper = fork();
  if (sleeper == 0) {
    pause();
    _exit(0);
  }
  // SIGKILL cannot be caught or blocked, so it does not matter whether the child has reached pause
  // yet.
  kill(sleeper, SIGKILL);
  struct rusage ru;
  printf("wait4 %d signalled %d sig %d\n", wait4(sleeper, &status, 0, &ru) == sleeper, WIFSIGNALED(status),
         WTERMSIG(status));

  for (int i = 0; i < 3; i++) {
    // The child ends with exit, which flushes stdio. Lines still buffered at the fork would be
    // printed by both processes.
    fflush(stdout);
    pid_t c = fork();
    if (c == 0) {
      printf("child %d writes\n", i);
      exit(10 + i);
    }
    // Waiting in each round keeps the children's lines in order; the statuses are 10, 11 and 12.
    waitpid(c, &status, 0);
    printf("child %d status %d\n", i, WEXITSTATUS(status));
  }
  printf("uid %d gid %d\n", getuid() == geteuid(), getgid() == getegid());
  printf("pgid %d sid %d\n", getpgid(0) == getpgrp(), getsid(0) > 0);
  // Every child has been reaped by now, so waitpid fails; with one still running, WNOHANG would
  // return 0.
  printf("no child left %d\n", waitpid(-1, &status, WNOHANG) < 0);
  // The exit status is 5 on a normal run, not 0.
  return 5;
}
