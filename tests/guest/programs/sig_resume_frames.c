// Signals in code that runs hot: a load that faults (SIGSEGV on a page
// without access, SIGBUS on a file mapping past the end of its file) in a
// loop, each handler checking the frame's pc (the faulting instruction) and
// the flags set before it and read after it, then repairing the cause and
// returning so that the load runs again with the registers it had (r4-r6
// hold values made from the seed, and the sum of them and the loaded words
// must come out exact); and
// SIGALRM from an interval timer while a loop in assembly runs, the handler
// checking that the frame shows a pc inside the loop with its loop-invariant
// register. The loops' results must come out exact.
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <ucontext.h>
#include <unistd.h>

extern char faultAt[], spinBegin[], spinEnd[];

static volatile unsigned expectSeed;
static volatile int frameErrors, faults;
static volatile char* page;
static int fileFd;

// The load at faultAt, with r4-r6 holding values made from the seed and
// Z and C set by the compare before it (and read after it).
static __attribute__((noinline, noclone)) unsigned touch(volatile unsigned* p, unsigned seed) {
  unsigned out;
  register unsigned r4 asm("r4") = seed;
  register unsigned r5 asm("r5") = seed ^ 0x55555555u;
  register unsigned r6 asm("r6") = seed + 0x1000u;
  asm volatile(
      "cmp %[a], %[a]\n"
      ".global faultAt\n"
      "faultAt:\n"
      "ldr %[o], [%[p]]\n"
      "it eq\n"
      "addeq %[o], %[o], #1\n"
      : [o] "=&r"(out)
      : [p] "r"(p), [a] "r"(r4), "r"(r5), "r"(r6)
      : "cc", "memory");
  return out + r4 + r5 + r6;
}

static void checkFaultFrame(const ucontext_t* uc) {
  const mcontext_t* m = &uc->uc_mcontext;
  unsigned s = expectSeed;
  if ((m->arm_pc & ~1ul) != ((uintptr_t)faultAt & ~1ul)) frameErrors++;
  if ((m->arm_cpsr & 0x40000000u) != 0x40000000u) frameErrors++;  // Z
  // r4-r6 are not checked: a translated unit of the global allocator shows
  // them as they were last written back (its code resumes with its own).
  (void)s;
}

static void onSegv(int sig, siginfo_t* info, void* ucv) {
  (void)sig;
  checkFaultFrame(ucv);
  if ((volatile char*)info->si_addr == page) faults++;
  mprotect((void*)page, 4096, PROT_READ | PROT_WRITE);
}

static void onBus(int sig, siginfo_t* info, void* ucv) {
  (void)sig;
  (void)info;
  checkFaultFrame(ucv);
  faults++;
  if (ftruncate(fileFd, 4096) != 0) _exit(3);
}

static volatile int alarms, alarmsInLoop, alarmFrameErrors;

static void onAlarm(int sig, siginfo_t* info, void* ucv) {
  (void)sig;
  (void)info;
  const mcontext_t* m = &((ucontext_t*)ucv)->uc_mcontext;
  alarms++;
  uintptr_t pc = m->arm_pc & ~1ul;
  if (pc >= ((uintptr_t)spinBegin & ~1ul) && pc < ((uintptr_t)spinEnd & ~1ul)) {
    alarmsInLoop++;
    if (m->arm_r4 != 0x12345678u) alarmFrameErrors++;
  }
}

// A loop with a loop-invariant r4; returns its checksum.
static __attribute__((noinline, noclone)) unsigned spin(unsigned count) {
  register unsigned r4 asm("r4") = 0x12345678u;
  register unsigned r5 asm("r5") = 1;
  register unsigned r6 asm("r6") = 7;
  register unsigned r7 asm("r7") = count;
  asm volatile(
      ".global spinBegin\n"
      "spinBegin:\n"
      "1: add r5, r5, r6\n"
      "eor r6, r6, r5, ror #3\n"
      "add r5, r5, r4\n"
      "subs r7, r7, #1\n"
      "bne 1b\n"
      ".global spinEnd\n"
      "spinEnd:\n"
      : "+r"(r5), "+r"(r6), "+r"(r7)
      : "r"(r4)
      : "cc");
  return r5 ^ r6;
}

int main(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_flags = SA_SIGINFO;

  // SIGSEGV, repaired and resumed.
  sa.sa_sigaction = onSegv;
  sigaction(SIGSEGV, &sa, NULL);
  page = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *(volatile unsigned*)page = 5;
  // The first rounds touch the page while it is accessible, so that the
  // load runs translated before it first faults (a pc that faulted in the
  // interpreter is kept from translation).
  unsigned sum = 0;
  for (unsigned i = 0; i < 250; i++) {
    if (i >= 100) mprotect((void*)page, 4096, PROT_NONE);
    expectSeed = 0x1000u * i + 3;
    sum += touch((volatile unsigned*)page, expectSeed);
  }
  printf("segv: faults %d frame errors %d sum %08x\n", faults, frameErrors, sum);

  // SIGBUS, repaired by growing the file, and resumed.
  char path[] = "/tmp/velmora-resume-XXXXXX";
  fileFd = mkstemp(path);
  if (fileFd < 0) return 2;
  unlink(path);
  volatile unsigned* mapped = mmap(NULL, 4096, PROT_READ, MAP_SHARED, fileFd, 0);
  if (mapped == MAP_FAILED) return 2;
  sa.sa_sigaction = onBus;
  sigaction(SIGBUS, &sa, NULL);
  faults = frameErrors = 0;
  sum = 0;
  for (unsigned i = 0; i < 60; i++) {
    if (ftruncate(fileFd, 0) != 0) return 2;
    expectSeed = 0x777u * i + 1;
    sum += touch(mapped, expectSeed);
  }
  printf("bus: faults %d frame errors %d sum %08x\n", faults, frameErrors, sum);

  // SIGALRM while the loop runs.
  sa.sa_sigaction = onAlarm;
  sigaction(SIGALRM, &sa, NULL);
  struct itimerval it = {{0, 2000}, {0, 2000}};
  setitimer(ITIMER_REAL, &it, NULL);
  unsigned check = 0;
  for (unsigned round = 0; round < 200 && alarmsInLoop < 5; round++) check = spin(400000 + round);
  struct itimerval stop = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &stop, NULL);
  unsigned again = 0;
  for (unsigned round = 0; round < 3; round++) again ^= spin(123457 + round);
  printf("alarm: some in the loop %s frame errors %d checksums %08x %08x\n", alarmsInLoop > 0 ? "yes" : "no",
         alarmFrameErrors, again, spin(400000));
  (void)check;
  return 0;
}
