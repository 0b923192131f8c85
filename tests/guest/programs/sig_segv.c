// Synchronous faults: a null write recovered with sigsetjmp/siglongjmp many
// times over (each recovery abandons a handler without sigreturn), the fault
// address and codes, a handler that repairs the page and returns to the
// faulting instruction, a handler that skips it through the frame's pc with
// the flags it changed in the frame's CPSR, and SIGBUS from a mapped file
// past its end.
#define _GNU_SOURCE
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

static sigjmp_buf env;
static volatile void* faultAddr;
static volatile int faultCode, faultSig;

static void onFaultJump(int sig, siginfo_t* info, void* uc) {
  (void)uc;
  faultSig = sig;
  faultAddr = info->si_addr;
  faultCode = info->si_code;
  siglongjmp(env, 1);
}

static volatile char* page;
static volatile int repairs;
static void onFaultRepair(int sig, siginfo_t* info, void* uc) {
  (void)sig;
  (void)uc;
  if ((volatile char*)info->si_addr >= page && (volatile char*)info->si_addr < page + 4096) {
    repairs++;
    mprotect((void*)page, 4096, PROT_READ | PROT_WRITE);
  }
}

static volatile int skipThumb, skipCarryIn;
static void onFaultSkip(int sig, siginfo_t* info, void* ucv) {
  (void)sig;
  (void)info;
  ucontext_t* uc = ucv;
  unsigned long cpsr = uc->uc_mcontext.arm_cpsr;
  skipThumb = (cpsr >> 5) & 1;
  skipCarryIn = (cpsr >> 29) & 1;
  // Carry clear and zero set on the way back.
  uc->uc_mcontext.arm_cpsr = (cpsr & ~(1ul << 29)) | (1ul << 30);
  uc->uc_mcontext.arm_pc += skipThumb ? 2 : 4;  // the 16-bit Thumb or 32-bit ARM load
}

int main(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onFaultJump;
  sa.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &sa, NULL);

  int recovered = 0;
  for (int i = 0; i < 12; i++) {
    if (sigsetjmp(env, 1) == 0) {
      *(volatile int*)(16 + 4 * i) = i;
    } else if (faultSig == SIGSEGV && faultAddr == (void*)(16 + 4 * i) && faultCode == SEGV_MAPERR) {
      recovered++;
    }
  }
  printf("null writes recovered: %d of 12\n", recovered);

  page = (volatile char*)mmap(NULL, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (sigsetjmp(env, 1) == 0) page[8] = 1;
  printf("read-only page: fault at offset %d code accerr %d\n", (int)((volatile char*)faultAddr - page),
         faultCode == SEGV_ACCERR);
  sigset_t now;
  sigprocmask(SIG_BLOCK, NULL, &now);
  printf("after siglongjmp: segv blocked %d\n", sigismember(&now, SIGSEGV));

  // Return from the handler: the write is retried and now succeeds.
  mprotect((void*)page, 4096, PROT_READ);
  sa.sa_sigaction = onFaultRepair;
  sigaction(SIGSEGV, &sa, NULL);
  page[100] = 42;
  printf("repaired: %d repairs value %d\n", repairs, page[100]);

  // Skip the faulting load by the frame's pc; the flags come back changed.
  sa.sa_sigaction = onFaultSkip;
  sigaction(SIGSEGV, &sa, NULL);
  int carryOut = -1, zeroOut = -1, loaded = 77;
  __asm__ volatile(
      "movs r2, #1\n"
      "cmp r2, #0\n"  // carry set, zero clear
      "mov r1, %3\n"
      "ldr r0, [r1]\n"
      "mov r0, #0\n"
      "mov r3, #0\n"
      "it cs\n"
      "movcs r0, #1\n"
      "it eq\n"
      "moveq r3, #1\n"
      "mov %0, r0\n"
      "mov %1, r3\n"
      : "=r"(carryOut), "=r"(zeroOut), "+r"(loaded)
      : "r"(0)
      : "r0", "r1", "r2", "r3", "cc", "memory");
  printf("skip: thumb %d carry in %d carry out %d zero out %d loaded %d\n", skipThumb, skipCarryIn, carryOut,
         zeroOut, loaded);
#ifdef __thumb__
  printf("thumb build: frame T bit matches %d\n", skipThumb == 1);
#else
  printf("arm build: frame T bit matches %d\n", skipThumb == 0);
#endif

  // SIGBUS: a file mapping read past the end of the file.
  char path[] = "/tmp/velmora-sigbus-XXXXXX";
  volatile int fd = mkstemp(path);
  if (fd < 0) return 1;
  unlink(path);
  ftruncate(fd, 4096);
  char* volatile m = mmap(NULL, 8192, PROT_READ, MAP_SHARED, fd, 0);
  sa.sa_sigaction = onFaultJump;
  sigaction(SIGBUS, &sa, NULL);
  faultSig = 0;
  volatile char c = 0;
  if (sigsetjmp(env, 1) == 0) c = m[4096 + 12];
  // Only the offset in the page: qemu-arm reports an address one page
  // further than ARM Linux, whose si_addr is the byte read.
  printf("sigbus: sig %d past the end %d offset in page %d adrerr %d c %d\n", faultSig,
         (char*)faultAddr - m >= 4096, (int)(((char*)faultAddr - m) % 4096), faultCode == BUS_ADRERR, c);
  close(fd);
  return 0;
}
