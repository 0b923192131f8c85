// SIGILL and SIGTRAP: probing an instruction with a SIGILL handler that
// jumps back (again and again) or steps over it through the frame's pc, the
// fault address in siginfo and frame, a breakpoint reaching its SIGTRAP
// handler, and an undefined instruction without a handler ending a child.
//
// The si_code of SIGILL is not printed: qemu-arm reports ILL_ILLOPN where
// ARM Linux reports ILL_ILLOPC for an undefined instruction.
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

static sigjmp_buf env;
static volatile unsigned long infoAddr, framePc;
static volatile int frameThumb;

static void onIllJump(int sig, siginfo_t* info, void* ucv) {
  (void)sig;
  ucontext_t* uc = ucv;
  infoAddr = (unsigned long)info->si_addr;
  framePc = uc->uc_mcontext.arm_pc;
  siglongjmp(env, 1);
}

static volatile int steps;
static void onIllStep(int sig, siginfo_t* info, void* ucv) {
  (void)sig;
  (void)info;
  ucontext_t* uc = ucv;
  frameThumb = (uc->uc_mcontext.arm_cpsr >> 5) & 1;
  steps++;
  uc->uc_mcontext.arm_pc += frameThumb ? 2 : 4;
}

static volatile int trapCode;
static volatile unsigned long trapAddr;
static void onTrap(int sig, siginfo_t* info, void* ucv) {
  (void)sig;
  ucontext_t* uc = ucv;
  trapCode = info->si_code;
  trapAddr = (unsigned long)info->si_addr == uc->uc_mcontext.arm_pc;
  uc->uc_mcontext.arm_pc += ((uc->uc_mcontext.arm_cpsr >> 5) & 1) ? 2 : 4;
}

// The permanently undefined instruction of the current instruction set, at
// a label whose address the probe compares.
static unsigned long probe(void) {
  unsigned long where;
  __asm__ volatile(
      "adr %0, 1f\n"
#ifdef __thumb__
      ".balign 4\n"
      "1: udf #0\n"
      "nop\n"
#else
      "1: udf #0\n"
#endif
      : "=r"(where));
  return where;
}

int main(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onIllJump;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGILL, &sa, NULL);

  int absent = 0, matched = 0;
  for (int i = 0; i < 10; i++) {
    if (sigsetjmp(env, 1) == 0) {
      probe();
      printf("probe %d: instruction present\n", i);
    } else {
      absent++;
      if (infoAddr == framePc) matched++;
    }
  }
  printf("probes: absent %d, siginfo address equals frame pc %d\n", absent, matched);

  sa.sa_sigaction = onIllStep;
  sigaction(SIGILL, &sa, NULL);
  probe();
  probe();
  printf("stepped over %d undefined instructions, thumb frame %d\n", steps, frameThumb);

  sa.sa_sigaction = onTrap;
  sigaction(SIGTRAP, &sa, NULL);
  __asm__ volatile("bkpt #7");
  printf("breakpoint: code brkpt %d address is frame pc %d\n", trapCode == TRAP_BRKPT, (int)trapAddr);

  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    signal(SIGILL, SIG_DFL);
    probe();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  printf("no handler: signalled %d sig %d\n", WIFSIGNALED(status), WTERMSIG(status));

  fflush(stdout);
  child = fork();
  if (child == 0) {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGILL);
    sigprocmask(SIG_BLOCK, &block, NULL);
    probe();
    _exit(0);
  }
  waitpid(child, &status, 0);
  printf("blocked: signalled %d sig %d\n", WIFSIGNALED(status), WTERMSIG(status));
  return 0;
}
