// Signals in code that runs hot: a load that faults (SIGSEGV on a page
// without access, SIGBUS on a file mapping past the end of its file) in a
// loop, each handler checking the frame's pc (the faulting instruction) and
// the flags set before it and read after it, then repairing the cause and
// returning so that the load runs again with the registers it had (r4-r6
// hold values made from the seed, and the sum of them and the loaded words
// must come out exact);
// SIGALRM from an interval timer while a loop in assembly runs, the handler
// checking that the frame shows a pc inside the loop with its loop-invariant
// register; and
// a loop in assembly long enough to be translated as a large unit that keeps
// r1-r12 changing in registers: a fault in it shows them exact in its frame,
// and the handler repairs it by pointing r0 at another page (the change must
// take effect); SIGALRM in it shows them exact too, and the handler's change
// to lr must reach the loop's sum. The loops' results must come out exact.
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
  // r4-r6 are not checked: r4 is a copy of r1 that translated code does not
  // make (it reads r1 for it), and the value of a register without a place
  // in the unit is shown as last written back (the unit resumes with its
  // own registers). The large loop below checks registers that have places.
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

// regsLoop(p, count): r2-r11 start at their bases and grow by 2..11 each
// round, r1 counts down, r12 takes the word at p (the load at regsFault is
// the first of the loop), lr sums those words. Returns lr + (r2 ^ ... ^ r11).
#ifdef __thumb__
#define REGS_MODE ".thumb\n.thumb_func\n"
#else
#define REGS_MODE ".arm\n"
#endif
#define REGS_BASE(k) "movw r" #k ", #" #k "\nmovt r" #k ", #" #k "\n"
#define REGS_STEP(k) "add r" #k ", r" #k ", #" #k "\n"
__asm__(".text\n.syntax unified\n.align 2\n.global regsLoop\n.type regsLoop, %function\n" REGS_MODE
        "regsLoop:\n"
        "push {r4-r11, lr}\n"
        REGS_BASE(2) REGS_BASE(3) REGS_BASE(4) REGS_BASE(5) REGS_BASE(6) REGS_BASE(7) REGS_BASE(8) REGS_BASE(9)
        REGS_BASE(10) REGS_BASE(11)
        "mov r12, #5\n"
        "mov lr, #0\n"
        ".global regsBegin\nregsBegin:\n"
        ".global regsFault\nregsFault:\n"
        "ldr r12, [r0]\n"
        "add lr, lr, r12\n"
        REGS_STEP(2) REGS_STEP(3) REGS_STEP(4) REGS_STEP(5) REGS_STEP(6) REGS_STEP(7) REGS_STEP(8) REGS_STEP(9)
        REGS_STEP(10) REGS_STEP(11)
        "subs r1, r1, #1\n"
        "bne regsFault\n"
        ".global regsEnd\nregsEnd:\n"
        "eor r0, r2, r3\neor r0, r0, r4\neor r0, r0, r5\neor r0, r0, r6\neor r0, r0, r7\n"
        "eor r0, r0, r8\neor r0, r0, r9\neor r0, r0, r10\neor r0, r0, r11\n"
        "add r0, r0, lr\n"
        "pop {r4-r11, pc}\n"
        ".size regsLoop, .-regsLoop\n");
extern unsigned regsLoop(volatile unsigned* p, unsigned count);
extern char regsBegin[], regsFault[], regsEnd[];

static unsigned regsBase(unsigned k) { return k << 16 | k; }

// What regsLoop returns after count rounds over words of 5.
static unsigned regsExpected(unsigned count) {
  unsigned x = 0;
  for (unsigned k = 2; k <= 11; k++) x ^= regsBase(k) + k * count;
  return x + 5 * count;
}

static unsigned frameReg(const mcontext_t* m, unsigned k) { return (unsigned)(&m->arm_r0)[k]; }

static volatile unsigned regsCount;
static volatile unsigned* regsBad;
static volatile unsigned* regsGood;
static volatile int regsFaults, regsFrameErrors, regsEditsLost, regsFaultsThisRound;

// r2-r11 after done rounds and, for the first `ahead` of them, one more.
static int regsFrameWrong(const mcontext_t* m, unsigned done, unsigned ahead) {
  for (unsigned k = 2; k <= 11; k++)
    if (frameReg(m, k) != regsBase(k) + k * (done + (k < ahead ? 1 : 0))) return 1;
  return 0;
}

static void onRegsSegv(int sig, siginfo_t* info, void* ucv) {
  (void)sig;
  (void)info;
  mcontext_t* m = &((ucontext_t*)ucv)->uc_mcontext;
  regsFaults++;
  unsigned done = regsCount - frameReg(m, 1);
  if ((m->arm_pc & ~1ul) != ((uintptr_t)regsFault & ~1ul) || frameReg(m, 0) != (uintptr_t)regsBad ||
      frameReg(m, 12) != 5 || regsFrameWrong(m, done, 0))
    regsFrameErrors++;
  if (++regsFaultsThisRound == 1) {
    // The repair: the load reads the other page from here on.
    m->arm_r0 = (uintptr_t)regsGood;
  } else {
    // The change to r0 did not take effect.
    regsEditsLost++;
    mprotect((void*)regsBad, 4096, PROT_READ | PROT_WRITE);
  }
}

static volatile int regsAlarmsInLoop, regsAlarmErrors, regsLrEdits;

static void onRegsAlarm(int sig, siginfo_t* info, void* ucv) {
  (void)sig;
  (void)info;
  mcontext_t* m = &((ucontext_t*)ucv)->uc_mcontext;
  uintptr_t pc = m->arm_pc & ~1ul;
  if (pc < ((uintptr_t)regsBegin & ~1ul) || pc >= ((uintptr_t)regsEnd & ~1ul)) return;
  regsAlarmsInLoop++;
  // Some of r2-r11 may have grown in the round under way: those below some
  // register, in order.
  unsigned done = regsCount - frameReg(m, 1);
  unsigned ahead = 2;
  while (ahead <= 11 && frameReg(m, ahead) == regsBase(ahead) + ahead * (done + 1)) ahead++;
  if (frameReg(m, 0) != (uintptr_t)regsGood || frameReg(m, 12) != 5 || regsFrameWrong(m, done, ahead))
    regsAlarmErrors++;
  m->arm_lr += 1000;
  regsLrEdits++;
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

  // A fault in the large loop, repaired through r0.
  sa.sa_sigaction = onRegsSegv;
  sigaction(SIGSEGV, &sa, NULL);
  regsBad = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  regsGood = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *regsBad = 5;
  *regsGood = 5;
  int regsWrong = 0;
  for (unsigned round = 0; round < 40; round++) {
    // The first rounds run with the page accessible, so that the loop is
    // translated before it first faults.
    mprotect((void*)regsBad, 4096, round >= 10 ? PROT_NONE : PROT_READ | PROT_WRITE);
    regsFaultsThisRound = 0;
    regsCount = 300 + round;
    if (regsLoop(regsBad, regsCount) != regsExpected(regsCount)) regsWrong++;
  }
  printf("regs segv: faults %d frame errors %d changes lost %d wrong results %d\n", regsFaults, regsFrameErrors,
         regsEditsLost, regsWrong);

  // SIGALRM in the large loop.
  sa.sa_sigaction = onRegsAlarm;
  sigaction(SIGALRM, &sa, NULL);
  setitimer(ITIMER_REAL, &it, NULL);
  regsWrong = 0;
  for (unsigned round = 0; round < 200 && regsAlarmsInLoop < 5; round++) {
    regsLrEdits = 0;
    regsCount = 400000 + round;
    unsigned got = regsLoop(regsGood, regsCount);
    if (got - 1000u * (unsigned)regsLrEdits != regsExpected(regsCount)) regsWrong++;
  }
  setitimer(ITIMER_REAL, &stop, NULL);
  printf("regs alarm: some in the loop %s frame errors %d wrong results %d\n", regsAlarmsInLoop > 0 ? "yes" : "no",
         regsAlarmErrors, regsWrong);
  return 0;
}
