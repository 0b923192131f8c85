/* The snippet probe: runs guest instruction snippets under qemu-arm and
 * prints the registers, status flags, signal and changed data bytes after
 * each one, for the interpreter's snippet tests.
 *
 * Input, one case per line (hexadecimal):
 *   C <isa> <code bytes> <r0> ... <r12> <apsr>
 * optionally preceded by the case's floating-point state:
 *   V <fpscr> <d0> ... <d31>
 * Output, one line per case:
 *   R <signal> <r0> ... <r14> <pc> <apsr> <count> <offset>:<byte> ...
 * and for a case with a V line, at the end of that line:
 *   V <fpscr> <d0> ... <d31>
 * Without a V line a case starts with the FPSCR clear and D0-D31 zero. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#define CODE_BASE 0x30000000u
#define CODE_SIZE 0x10000u
#define STUB_BASE 0x3000F000u
#define RETURN_STUB (STUB_BASE + 0x10)
#define DATA_BASE 0x30100000u
#define DATA_SIZE 0x10000u
#define STACK_TOP (DATA_BASE + 0x8000u)

extern char probe_block_start[], probe_block_end[], probe_block_cont[], probe_block_entry[], probe_block_save[],
    probe_block_fpscr[], probe_block_vfp[];
extern void probe_run_case(unsigned* init);
extern void probe_resume(void);

static sigjmp_buf caseJump;
static volatile int caseSignal;
static unsigned signalRegs[17];
static unsigned signalFpscr;
static unsigned long long signalVfp[32];

static unsigned* stubWord(char* label) { return (unsigned*)(STUB_BASE + (label - probe_block_start)); }

static void onSignal(int sig, siginfo_t* info, void* context) {
  ucontext_t* uc = context;
  const unsigned long* g = &uc->uc_mcontext.arm_r0;
  for (int i = 0; i < 16; i++) signalRegs[i] = (unsigned)g[i];
  signalRegs[16] = (unsigned)uc->uc_mcontext.arm_cpsr;
  /* The VFP state of the interrupted case, from the frame's VFP record
   * (magic 0x56465001: D0-D31, then the FPSCR). */
  const unsigned* aux = (const unsigned*)uc->uc_regspace;
  for (int guard = 0; guard < 8 && aux[0] != 0; guard++) {
    if (aux[0] == 0x56465001u) {
      memcpy(signalVfp, aux + 2, sizeof signalVfp);
      signalFpscr = aux[2 + 64];
      break;
    }
    aux += aux[1] / 4;
  }
  caseSignal = sig;
  (void)info;
  siglongjmp(caseJump, 1);
}

static void fillData(unsigned char* d) {
  for (unsigned i = 0; i < DATA_SIZE; i++) d[i] = (unsigned char)(i * 37 + 11);
}

int main(void) {
  unsigned char* code = mmap((void*)CODE_BASE, CODE_SIZE, PROT_READ | PROT_WRITE | PROT_EXEC,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  unsigned char* data = mmap((void*)DATA_BASE, DATA_SIZE, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (code != (void*)CODE_BASE || data != (void*)DATA_BASE) return 2;
  static char altStack[65536];
  stack_t ss = {.ss_sp = altStack, .ss_size = sizeof altStack, .ss_flags = 0};
  sigaltstack(&ss, NULL);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  int sigs[] = {SIGILL, SIGTRAP, SIGSEGV, SIGBUS, SIGALRM, SIGFPE};
  for (unsigned i = 0; i < sizeof sigs / sizeof sigs[0]; i++) sigaction(sigs[i], &sa, NULL);
  static unsigned char pattern[DATA_SIZE];
  fillData(pattern);

  static char line[1 << 16];
  int haveVfp = 0;
  unsigned vfpInit[1 + 64];
  while (fgets(line, sizeof line, stdin)) {
    if (line[0] == 'V') {
      char* p = line + 1;
      vfpInit[0] = (unsigned)strtoul(p, &p, 16);
      for (int i = 0; i < 32; i++) {
        unsigned long long d = strtoull(p, &p, 16);
        vfpInit[1 + 2 * i] = (unsigned)d;
        vfpInit[2 + 2 * i] = (unsigned)(d >> 32);
      }
      haveVfp = 1;
      continue;
    }
    if (line[0] != 'C') continue;
    unsigned isa;
    char hex[1 << 15];
    unsigned r[16];
    unsigned apsr;
    int n = sscanf(line, "C %x %s %x %x %x %x %x %x %x %x %x %x %x %x %x %x", &isa, hex, &r[0], &r[1], &r[2],
                   &r[3], &r[4], &r[5], &r[6], &r[7], &r[8], &r[9], &r[10], &r[11], &r[12], &apsr);
    if (n != 16) return 3;
    memset(code, 0, CODE_SIZE);
    size_t len = strlen(hex) / 2;
    for (size_t i = 0; i < len; i++) {
      unsigned b;
      sscanf(hex + 2 * i, "%2x", &b);
      code[i] = (unsigned char)b;
    }
    memcpy((void*)STUB_BASE, probe_block_start, probe_block_end - probe_block_start);
    *stubWord(probe_block_cont) = (unsigned)probe_resume;
    *stubWord(probe_block_entry) = CODE_BASE | (isa & 1);
    __builtin___clear_cache((char*)CODE_BASE, (char*)(CODE_BASE + CODE_SIZE));
    memcpy(data, pattern, DATA_SIZE);
    unsigned init[17 + 64];
    memset(init, 0, sizeof init);
    for (int i = 0; i < 13; i++) init[i] = r[i];
    init[13] = STACK_TOP;
    init[14] = RETURN_STUB;
    init[15] = apsr;
    if (haveVfp) memcpy(init + 16, vfpInit, sizeof vfpInit);
    unsigned fpscr;
    unsigned long long vfp[32];
    unsigned out[17];
    caseSignal = 0;
    alarm(5);
    if (sigsetjmp(caseJump, 1) == 0) {
      probe_run_case(init);
      alarm(0);
      unsigned* save = stubWord(probe_block_save);
      for (int i = 0; i < 15; i++) out[i] = save[i];
      out[15] = RETURN_STUB;
      out[16] = save[15];
      fpscr = *stubWord(probe_block_fpscr);
      memcpy(vfp, stubWord(probe_block_vfp), sizeof vfp);
    } else {
      alarm(0);
      for (int i = 0; i < 17; i++) out[i] = signalRegs[i];
      fpscr = signalFpscr;
      memcpy(vfp, signalVfp, sizeof vfp);
    }
    printf("R %x", caseSignal);
    for (int i = 0; i < 16; i++) printf(" %x", out[i]);
    printf(" %x", out[16] & 0xF80F0000u);
    unsigned diffs = 0;
    for (unsigned i = 0; i < DATA_SIZE; i++) diffs += data[i] != pattern[i];
    printf(" %x", diffs);
    for (unsigned i = 0; i < DATA_SIZE; i++)
      if (data[i] != pattern[i]) printf(" %x:%x", i, data[i]);
    if (haveVfp) {
      printf(" V %x", fpscr);
      for (int i = 0; i < 32; i++) printf(" %llx", vfp[i]);
    }
    haveVfp = 0;
    printf("\n");
    fflush(stdout);
  }
  return 0;
}
