// guest-configs: armhf-neon
// Advanced SIMD faults seen by a program: an element load with an
// alignment hint at a misaligned address (SIGBUS, BUS_ADRALN, at the
// address, the load and its write-back not done), an undefined Advanced
// SIMD encoding (SIGILL at the instruction), a load from an unmapped page
// (SIGSEGV with the registers loaded before it), the same from inside a
// loop that accumulates in a Q register (the frame's VFP record holds the
// sum of the passes before the fault), the same with a handler that reads
// the loop's vector registers from its frame and repairs the pointer so
// that the loop goes on to its end, the saturation flag as a program
// reads it from the FPSCR, and the cumulative exception flags that a float
// loop has raised when it faults (the frame's FPSCR holds them, as does the
// FPSCR after the handler) or when a timer signal interrupts it (they are
// the FPSCR's once the handler has returned).
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <ucontext.h>

static sigjmp_buf jump;
static volatile int caught, code;
static volatile uintptr_t faultAddress, faultPc;
static volatile uint32_t frameQ8[4];
static volatile uint32_t frameFpscr;

static void onSignal(int sig, siginfo_t* info, void* context) {
  ucontext_t* uc = context;
  caught = sig;
  code = info->si_code;
  faultAddress = (uintptr_t)info->si_addr;
  faultPc = uc->uc_mcontext.arm_pc;
  // D16 and D17 from the frame's VFP record (magic, size, then D0-D31).
  const uint32_t* vfp = (const uint32_t*)uc->uc_regspace;
  for (int i = 0; i < 4; i++) frameQ8[i] = vfp[0] == 0x56465001 ? vfp[2 + 32 + i] : 0xdeadbeef;
  frameFpscr = vfp[0] == 0x56465001 ? vfp[2 + 64] : 0xdeadbeef;
  siglongjmp(jump, 1);
}

// Records Q8 and Q10 from the frame's VFP record and points r1 at the
// page's start, where the loop goes on.
static volatile uint32_t frameQ10[4];
static volatile uintptr_t repairTo;
static void onRepair(int sig, siginfo_t* info, void* context) {
  ucontext_t* uc = context;
  caught = sig;
  faultAddress = (uintptr_t)info->si_addr;
  const uint32_t* vfp = (const uint32_t*)uc->uc_regspace;
  for (int i = 0; i < 4; i++) {
    frameQ8[i] = vfp[0] == 0x56465001 ? vfp[2 + 32 + i] : 0xdeadbeef;
    frameQ10[i] = vfp[0] == 0x56465001 ? vfp[2 + 40 + i] : 0xdeadbeef;
  }
  uc->uc_mcontext.arm_r1 = repairTo;
}

static uint8_t data[64] __attribute__((aligned(32)));

extern char misalignedLoad[], undefinedWord[];

static void misaligned(int offset) {
  uintptr_t base = (uintptr_t)data + offset, after = 0;
  uint32_t lane = 0;
  caught = 0;
  if (sigsetjmp(jump, 1) == 0) {
    __asm__ volatile(
        "vmov.i32 d0, #0\n"
        "mov r0, %2\n"
        "misalignedLoad: vld1.32 {d0}, [r0:64]!\n"
        "mov %0, r0\n"
        "vmov.32 %1, d0[0]\n"
        : "=r"(after), "=r"(lane)
        : "r"(base)
        : "r0", "d0", "memory");
  }
  if (caught)
    printf("offset %d: signal %d code %d at +%d pc %s\n", offset, caught, code, (int)(faultAddress - (uintptr_t)data),
           faultPc == (uintptr_t)misalignedLoad ? "at the load" : "elsewhere");
  else
    printf("offset %d: loaded %08x, base advanced by %d\n", offset, (unsigned)lane, (int)(after - base));
}

static void undefined(void) {
  caught = 0;
  if (sigsetjmp(jump, 1) == 0) __asm__ volatile("undefinedWord: .inst 0xf3b70400\n");  // VRECPE.U16
  printf("undefined: signal %d pc %s\n", caught, faultPc == (uintptr_t)undefinedWord ? "at the instruction" : "elsewhere");
}

static void unmapped(void) {
  uint8_t* page = mmap(0, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(page + 4096, 4096);
  memset(page, 0x5a, 4096);
  uint64_t d[4] = {1, 2, 3, 4};
  caught = 0;
  if (sigsetjmp(jump, 1) == 0) {
    __asm__ volatile(
        "vldmia %0, {d4-d7}\n"
        "mov r1, %1\n"
        "vld1.8 {d4-d7}, [r1]!\n"
        :
        : "r"(d), "r"(page + 4096 - 16)
        : "r1", "d4", "d5", "d6", "d7", "memory");
  }
  __asm__ volatile("vstmia %0, {d4-d7}\n" : : "r"(d) : "memory");
  printf("unmapped: signal %d at +%d, d4 %016llx d5 %016llx d6 %016llx d7 %016llx\n", caught,
         (int)(faultAddress - (uintptr_t)(page + 4096)), (unsigned long long)d[0], (unsigned long long)d[1],
         (unsigned long long)d[2], (unsigned long long)d[3]);
  munmap(page, 4096);
}

// The body of the faulting loops: a load that walks towards the unmapped page,
// vector accumulators the translated loop keeps in registers, and core work.
#define LOOP_BODY                    \
  "1: vld1.32 {d18-d19}, [r1]!\n"    \
  "vadd.i32 q8, q8, q9\n"            \
  "veor q10, q10, q9\n"              \
  "vshl.i32 q11, q9, #3\n"           \
  "vadd.i32 q10, q10, q11\n"         \
  "add r2, r2, #1\n"                 \
  "eor r3, r2, r2, lsl #3\n"         \
  "add r3, r3, r2\n"                 \
  "vmov.32 d24[0], r3\n"             \
  "vadd.i32 d20, d20, d24\n"

static void loopFault(void) {
  uint8_t* page = mmap(0, 12288, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(page + 8192, 4096);
  uint32_t* w = (uint32_t*)page;
  for (int i = 0; i < 2048; i++) w[i] = (uint32_t)i * 2654435761u;
  const uint8_t* start = page + 8192 - 16 * 500;
  caught = 0;
  if (sigsetjmp(jump, 1) == 0) {
    __asm__ volatile(
        "vmov.i32 q8, #0\n"
        "vmov.i32 q10, #0\n"
        "mov r1, %0\n"
        "mov r2, #0\n"
        LOOP_BODY
        "b 1b\n"
        :
        : "r"(start)
        : "r1", "r2", "r3", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "memory");
  }
  printf("loop fault: signal %d at +%d, q8 in the frame %08x %08x %08x %08x\n", caught,
         (int)(faultAddress - (uintptr_t)(page + 8192)), (unsigned)frameQ8[0], (unsigned)frameQ8[1],
         (unsigned)frameQ8[2], (unsigned)frameQ8[3]);
  munmap(page, 8192);
}

static void loopRepair(void) {
  uint8_t* page = mmap(0, 12288, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(page + 8192, 4096);
  uint32_t* w = (uint32_t*)page;
  for (int i = 0; i < 2048; i++) w[i] = (uint32_t)i * 2246822519u + 7;
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onRepair;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &sa, &old);
  repairTo = (uintptr_t)page;
  caught = 0;
  uint32_t q8[4], q10[4], passes;
  // 700 passes: the 501st load faults, the rest read from the page's start.
  __asm__ volatile(
      "vmov.i32 q8, #0\n"
      "vmov.i32 q10, #0\n"
      "mov r1, %1\n"
      "mov r2, #0\n"
      "mov r4, #700\n"
      LOOP_BODY
      "subs r4, r4, #1\n"
      "bne 1b\n"
      "vst1.32 {d16-d17}, [%2]\n"
      "vst1.32 {d20-d21}, [%3]\n"
      "mov %0, r2\n"
      : "=r"(passes)
      : "r"(page + 8192 - 16 * 500), "r"(q8), "r"(q10)
      : "r1", "r2", "r3", "r4", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "memory", "cc");
  sigaction(SIGSEGV, &old, NULL);
  printf("loop repair: signal %d at +%d after %u passes\n", caught, (int)(faultAddress - (uintptr_t)(page + 8192)),
         (unsigned)passes);
  printf("  frame q8 %08x %08x %08x %08x q10 %08x %08x %08x %08x\n", (unsigned)frameQ8[0], (unsigned)frameQ8[1],
         (unsigned)frameQ8[2], (unsigned)frameQ8[3], (unsigned)frameQ10[0], (unsigned)frameQ10[1],
         (unsigned)frameQ10[2], (unsigned)frameQ10[3]);
  printf("  final q8 %08x %08x %08x %08x q10 %08x %08x %08x %08x\n", (unsigned)q8[0], (unsigned)q8[1],
         (unsigned)q8[2], (unsigned)q8[3], (unsigned)q10[0], (unsigned)q10[1], (unsigned)q10[2], (unsigned)q10[3]);
  munmap(page, 8192);
}

static void saturation(void) {
  uint32_t before, after;
  __asm__ volatile(
      "vmrs r0, fpscr\n"
      "bic r0, r0, #0x08000000\n"
      "vmsr fpscr, r0\n"
      "vmov.i8 d0, #0x7f\n"
      "vqadd.s8 d1, d0, d0\n"
      "vmrs %0, fpscr\n"
      "vqsub.s8 d1, d0, d0\n"
      "vmrs %1, fpscr\n"
      : "=r"(before), "=r"(after)
      :
      : "r0", "d0", "d1");
  printf("saturation: QC %u, still %u after a result that fits\n", (unsigned)(before >> 27) & 1,
         (unsigned)(after >> 27) & 1);
}

// The cumulative exception flags of an FPSCR value: IDC, IXC, UFC, OFC,
// DZC and IOC.
static unsigned fpFlags(uint32_t fpscr) { return fpscr & 0x9f; }

static uint32_t readFpscr(void) {
  uint32_t v;
  __asm__ volatile("vmrs %0, fpscr\n" : "=r"(v));
  return v;
}

// A float sum walks towards an unmapped page: every pass raises IXC, and
// the flags are cleared only before the loop.
static void floatLoopFault(void) {
  uint8_t* page = mmap(0, 12288, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(page + 8192, 4096);
  float* f = (float*)page;
  for (int i = 0; i < 2048; i++) f[i] = 0.1f * (float)(i % 97 + 1);
  caught = 0;
  frameFpscr = 0xdeadbeef;
  if (sigsetjmp(jump, 1) == 0) {
    __asm__ volatile(
        "vmrs r0, fpscr\n"
        "bic r0, r0, #0x9f\n"
        "vmsr fpscr, r0\n"
        "vmov.f32 q8, #1.0\n"
        "mov r1, %0\n"
        "1: vld1.32 {d18-d19}, [r1]!\n"
        "vadd.f32 q8, q8, q9\n"
        "b 1b\n"
        :
        : "r"(page + 8192 - 16 * 500)
        : "r0", "r1", "d16", "d17", "d18", "d19", "memory");
  }
  printf("float loop fault: signal %d, flags in the frame %02x, after the handler %02x\n", caught,
         fpFlags(frameFpscr), fpFlags(readFpscr()));
  munmap(page, 8192);
}

// A float sum that runs until a timer signal's handler sets a flag.
static volatile int alarmed;
static void onAlarm(int sig) {
  (void)sig;
  alarmed = 1;
}

static void floatLoopAlarm(void) {
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onAlarm;
  sigaction(SIGALRM, &sa, &old);
  alarmed = 0;
  struct itimerval it = {{0, 0}, {0, 20000}};
  setitimer(ITIMER_REAL, &it, NULL);
  uint32_t third = 0x3eaaaaab;  // 1/3
  __asm__ volatile(
      "vmrs r0, fpscr\n"
      "bic r0, r0, #0x9f\n"
      "vmsr fpscr, r0\n"
      "vmov.f32 q8, #1.0\n"
      "vdup.32 q9, %0\n"
      "1: vadd.f32 q8, q8, q9\n"
      "ldr r0, [%1]\n"
      "cmp r0, #0\n"
      "beq 1b\n"
      :
      : "r"(third), "r"(&alarmed)
      : "r0", "d16", "d17", "d18", "d19", "memory", "cc");
  sigaction(SIGALRM, &old, NULL);
  printf("float loop alarm: flags after the handler %02x\n", fpFlags(readFpscr()));
}

int main(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onSignal;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigaction(SIGBUS, &sa, NULL);
  sigaction(SIGILL, &sa, NULL);
  sigaction(SIGSEGV, &sa, NULL);
  for (int i = 0; i < 64; i++) data[i] = (uint8_t)(i * 9 + 1);
  misaligned(0);
  misaligned(8);
  misaligned(4);
  misaligned(1);
  undefined();
  unmapped();
  loopFault();
  loopRepair();
  saturation();
  // Twice each: the second run of the loop is translated from its first
  // pass.
  for (int i = 0; i < 2; i++) floatLoopFault();
  for (int i = 0; i < 2; i++) floatLoopAlarm();
  return 0;
}
