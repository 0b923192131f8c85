// sigaction with SA_SIGINFO: the siginfo fields of kill, raise and
// pthread_kill-style tgkill to the own process, the frame's user-mode CPSR,
// sa_mask and the signal itself blocked in the handler, SA_NODEFER,
// SA_RESETHAND, pending signals while blocked, the old action read back, a
// handler that changes uc_sigmask, the ucontext's other fields, and handlers
// installed without a restorer.
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

static volatile int hits;
static int lastSigno, lastCode, lastPidOk, lastUidOk, lastMode, lastUsr2Blocked, lastSelfBlocked;
static char ucLine[160];

static void onInfo(int sig, siginfo_t* info, void* ucv) {
  ucontext_t* uc = ucv;
  sigset_t cur;
  sigprocmask(SIG_BLOCK, NULL, &cur);
  hits++;
  lastSigno = info->si_signo == sig ? sig : -1;
  lastCode = info->si_code;
  lastPidOk = info->si_pid == getpid();
  lastUidOk = info->si_uid == getuid();
  lastMode = uc->uc_mcontext.arm_cpsr & 0x1f;
  lastUsr2Blocked = sigismember(&cur, SIGUSR2);
  lastSelfBlocked = sigismember(&cur, sig);
  // The rest of the ucontext as ARM Linux writes it: no link, the alternate
  // stack's state, zero trap fields, and the VFP record in uc_regspace.
  const unsigned long* rs = (const unsigned long*)uc->uc_regspace;
  snprintf(ucLine, sizeof ucLine,
           "uc flags %lx link %d ss_flags %d trap %lu error %lu fault %lx vfp magic %lx size %lu fpexc %lx end %lx",
           uc->uc_flags, uc->uc_link != NULL, uc->uc_stack.ss_flags, uc->uc_mcontext.trap_no,
           uc->uc_mcontext.error_code, uc->uc_mcontext.fault_address, rs[0], rs[1], rs[2 + 64 + 2], rs[72]);
}

static void report(const char* what) {
  printf("%s: hits %d signo %d code %d pid %d uid %d mode 0x%x usr2-blocked %d self-blocked %d\n", what, hits,
         lastSigno, lastCode, lastPidOk, lastUidOk, lastMode, lastUsr2Blocked, lastSelfBlocked);
}

static volatile int depth, maxDepth;
static void onNodefer(int sig) {
  depth++;
  if (depth > maxDepth) maxDepth = depth;
  if (depth < 3) raise(sig);  // delivered at once: SA_NODEFER leaves it unblocked
  depth--;
}

static volatile int order[8], orderCount;
static void onDeferred(int sig) {
  order[orderCount++] = sig;
  if (orderCount == 1) raise(sig);  // blocked in its own handler: waits for the return
  order[orderCount++] = -sig;
}

static volatile int rawHits;
static void onRaw(int sig) { rawHits += sig == SIGUSR2; }
static void onRawInfo(int sig, siginfo_t* info, void* uc) {
  (void)uc;
  rawHits += sig == SIGUSR2 && info->si_signo == SIGUSR2;
}

// The kernel's rt_sigaction record, installed without SA_RESTORER: the
// handler returns through the code that the kernel side provides.
struct KernelAction {
  void* handler;
  unsigned long flags;
  void* restorer;
  unsigned long mask[2];
};

static void onMaskChange(int sig, siginfo_t* info, void* ucv) {
  (void)sig;
  (void)info;
  ucontext_t* uc = ucv;
  sigaddset(&uc->uc_sigmask, SIGUSR2);  // in force after the return, as rt_sigreturn does
}

int main(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onInfo;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGUSR2);
  sigaction(SIGUSR1, &sa, NULL);

  kill(getpid(), SIGUSR1);
  report("kill");
  printf("%s\n", ucLine);
  raise(SIGUSR1);
  report("raise");
  syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), SIGUSR1);
  report("tgkill");
  syscall(SYS_tkill, syscall(SYS_gettid), SIGUSR1);
  report("tkill");

  struct sigaction old;
  sigaction(SIGUSR1, NULL, &old);
  printf("old action: handler %d siginfo %d usr2 in mask %d\n", old.sa_sigaction == onInfo,
         (old.sa_flags & SA_SIGINFO) != 0, sigismember(&old.sa_mask, SIGUSR2));

  // Blocked: pending until the mask opens again.
  sigset_t block, pending, prev;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigprocmask(SIG_BLOCK, &block, &prev);
  hits = 0;
  kill(getpid(), SIGUSR1);
  sigpending(&pending);
  printf("blocked: hits %d pending %d\n", hits, sigismember(&pending, SIGUSR1));
  sigprocmask(SIG_SETMASK, &prev, NULL);
  sigpending(&pending);
  printf("unblocked: hits %d pending %d\n", hits, sigismember(&pending, SIGUSR1));

  // SA_NODEFER: the handler nests in itself.
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onNodefer;
  sa.sa_flags = SA_NODEFER;
  sigaction(SIGUSR2, &sa, NULL);
  raise(SIGUSR2);
  printf("nodefer: max depth %d\n", maxDepth);

  // Without it the second instance waits for the first handler's return.
  sa.sa_handler = onDeferred;
  sa.sa_flags = 0;
  sigaction(SIGUSR2, &sa, NULL);
  raise(SIGUSR2);
  printf("deferred order:");
  for (int i = 0; i < orderCount; i++) printf(" %d", order[i]);
  printf("\n");

  // A handler that adds SIGUSR2 to uc_sigmask leaves it blocked.
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onMaskChange;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGUSR1, &sa, NULL);
  raise(SIGUSR1);
  sigset_t now;
  sigprocmask(SIG_BLOCK, NULL, &now);
  printf("mask after return: usr2 %d usr1 %d\n", sigismember(&now, SIGUSR2), sigismember(&now, SIGUSR1));
  sigprocmask(SIG_SETMASK, &prev, NULL);

  struct KernelAction raw = {(void*)onRaw, 0, NULL, {0, 0}};
  syscall(SYS_rt_sigaction, SIGUSR2, &raw, NULL, 8);
  raise(SIGUSR2);
  raw.handler = (void*)onRawInfo;
  raw.flags = SA_SIGINFO;
  syscall(SYS_rt_sigaction, SIGUSR2, &raw, NULL, 8);
  raise(SIGUSR2);
  printf("handlers without a restorer returned: %d\n", rawHits);

  // SA_RESETHAND: one delivery, then the default action (which ends the
  // child with SIGUSR1).
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onInfo;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigaction(SIGUSR1, &sa, NULL);
    hits = 0;
    raise(SIGUSR1);
    sigaction(SIGUSR1, NULL, &old);
    printf("resethand: hits %d now default %d\n", hits, old.sa_handler == SIG_DFL);
    fflush(stdout);
    raise(SIGUSR1);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  printf("resethand child: signalled %d sig %d\n", WIFSIGNALED(status), WTERMSIG(status));

  // SIG_IGN drops the signal; SIG_DFL of SIGCHLD-like signals ignores it.
  signal(SIGUSR1, SIG_IGN);
  raise(SIGUSR1);
  signal(SIGWINCH, SIG_DFL);
  raise(SIGWINCH);
  printf("ignored and default-ignored signals survived\n");
  return 0;
}
