/* The NEON differential driver: runs every case of the generated table
 * (tests/neon/encodings.txt) in ARM and in Thumb state on operand sets from
 * a seeded generator, and prints per run what changed: the D registers,
 * r0-r12, the APSR flags, the FPSCR (its cumulative exception flags and QC
 * above all), the bytes of the data buffer, or the
 * signal (number, code, fault address within the buffer, pc within the
 * case) with the registers of its signal frame. The same binary runs under
 * qemu-arm and under velmora, and the outputs are compared.
 *
 *   driver [GROUP [apart]]   only the cases of one group ("sequences": the
 *                            random counted loops of table cases instead); "apart" places the
 *                            code of every case and state at its own
 *                            address instead of one page rewritten for
 *                            each (a translator that translates code on its
 *                            second run then translates every case, where
 *                            one rewritten page tests the invalidation of
 *                            translated code and a pc's count growing
 *                            across cases), and runs each case once
 *                            before its reported runs
 */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

struct NeonCase {
  const char* text;
  uint8_t group, mode, memory;
  uint16_t runs;
  uint8_t armLength, thumbLength;
  uint8_t arm[16], thumb[16];
};
#include "neon_cases.h"

/* The state handed to runCase: D0-D31, FPSCR, r0-r12, APSR, code address. */
struct Context {
  uint64_t d[32];
  uint32_t fpscr;
  uint32_t r[13];
  uint32_t apsr;
  uint32_t code;
};
_Static_assert(sizeof(struct Context) == 320, "context layout of the stub");
void runCase(struct Context* c);
void resetFpscr(void);

enum {
  kBufferSize = 512,
  kModeRandom = 0,
  kModeLattice = 1,
  kModeLatticeU32 = 2,
  kModeBytes = 3,
  kModeHalves = 4,
  kModeTiny = 5
};
/* The data buffer ends where an inaccessible page begins, at a fixed
 * address (the same in every run, so that written-back bases compare). */
enum { kBufferArea = 0x37000000, kPage = 4096 };
static uint8_t* buffer;
/* Per group: the access size of a group "guardN" (0 for the others), and
 * whether it runs with the flags clear and leaves them out of the report of
 * a fault (all but guardflags, of size 8). */
static unsigned char guardSize[256], guardClearFlags[256];
static uint8_t* codePage; /* the code of the case running */
enum { kCaseSlot = 32 };

/* ------------------------------------------------------------------ operands */

static uint32_t rngState;
static uint32_t next32(void) {
  uint32_t x = rngState;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return rngState = x;
}
/* 0 .. n-1 without a division (the driver runs interpreted too). */
static uint32_t below(uint32_t n) { return (uint32_t)(((uint64_t)next32() * n) >> 32); }

static const uint32_t kWords[] = {
    0x00000000, 0x00000001, 0x00000002, 0x0000007F, 0x00000080, 0x000000FF, 0x00007FFF, 0x00008000,
    0x0000FFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x80000001, 0x7FFFFFFE, 0x00010000, 0xFFFF8000,
    0x3F800000, 0xBF800000, 0x40000000, 0x3F000000, 0x40400000, 0x00000001, 0x80000001, 0x007FFFFF,
    0x00800000, 0x80800000, 0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00000,
    0x7F800001, 0xFFBFFFFF, 0x4F000000, 0x4F800000, 0xCF000000, 0x4F7FFFFF, 0x3EFFFFFF, 0x33800000,
    0x477FE000, 0x477FF000, 0x38800000, 0x33000000, 0x80000000, 0x34000000, 0x3F800001, 0x4EFFFFFF,
};
static const uint16_t kHalves[] = {0x0000, 0x0001, 0x007F, 0x0080, 0x00FF, 0x7FFF, 0x8000, 0xFFFF, 0x8001,
                                   0x7C00, 0xFC00, 0x7E00, 0x7C01, 0x03FF, 0x0400, 0x3C00, 0x7BFF, 0xFF80};
static const uint8_t kBytes[] = {0x00, 0x01, 0x02, 0x07, 0x08, 0x0F, 0x10, 0x1F, 0x20, 0x3F, 0x40,
                                 0x7F, 0x80, 0x81, 0xC0, 0xE0, 0xF8, 0xF9, 0xFE, 0xFF};

/* One 64-bit register of lanes of a random width, each a special value of
 * its width or random bits. */
static uint64_t operandRegister(void) {
  uint64_t v = 0;
  switch (below(8)) {
    case 0:
      return ((uint64_t)next32() << 32) | next32();
    case 1:
      for (int i = 0; i < 8; i++) v |= (uint64_t)(below(3) ? kBytes[below(sizeof kBytes)] : (uint8_t)next32()) << (8 * i);
      return v;
    case 2:
      for (int i = 0; i < 4; i++)
        v |= (uint64_t)(below(3) ? kHalves[below(sizeof kHalves / 2)] : (uint16_t)next32()) << (16 * i);
      return v;
    case 3:
    case 4:
    case 5:
      for (int i = 0; i < 2; i++) {
        uint32_t w = below(4) ? kWords[below(sizeof kWords / 4)] : next32();
        if (below(4) == 0) w ^= 1u << below(23);
        v |= (uint64_t)w << (32 * i);
      }
      return v;
    case 6: {
      static const uint64_t k64[] = {0, 1, ~0ull, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 2, 0xFFFFFFFFull,
                                     0x100000000ull, 0x4000000000000000ull};
      return below(3) ? k64[below(9)] : ((uint64_t)next32() << 32) | next32();
    }
    default:
      /* Shift amounts: small signed numbers in every byte. */
      for (int i = 0; i < 8; i++) v |= (uint64_t)(uint8_t)((int)below(141) - 70) << (8 * i);
      return v;
  }
}

/* Lattice values: operand k (the word k mod 4 of a Q register) of run r. */
static uint32_t latticeWord(uint32_t mode, uint32_t run, uint32_t k) {
  static const uint8_t kExponents[] = {0, 1, 2, 126, 127, 128, 129, 252, 253, 254, 255};
  uint32_t idx = run * 4 + (k & 3);
  if (mode == kModeLatticeU32) return ((idx % 512) << 23) | (next32() & 0x7FFFFF);
  uint32_t e = kExponents[(idx / 256) % sizeof kExponents];
  return (next32() & 0x80000000u) | (e << 23) | ((idx % 256) << 15) | (next32() & 0x7FFF);
}

/* Tiny-product operands: every lane just below 1 or at the bottom of the
 * normal range, of either sign, so that about half the lane products are
 * tiny before rounding but round to the smallest normal or just above it
 * (0x3F7FFFFE * 0x00800001: ARM flushes by the unrounded value, SSE by the
 * rounded one), and sums of such lanes cancel into the tiny range. */
static uint32_t tinyWord(void) {
  static const uint32_t kTiny[] = {0x3F7FFFFE, 0x3F7FFFFF, 0x3F7FFFFC, 0x3F800000,
                                   0x00800001, 0x00800000, 0x00800002, 0x00800003};
  return kTiny[below(8)] | (next32() & 0x80000000u);
}

static void makeOperands(const struct NeonCase* c, uint32_t index, uint32_t run, struct Context* x) {
  rngState = 0x9E3779B9u ^ (index * 0x85EBCA6Bu) ^ (run * 0xC2B2AE35u);
  if (rngState == 0) rngState = 1;
  for (int i = 0; i < 32; i++) {
    if (c->mode == kModeRandom || c->mode == kModeBytes || c->mode == kModeHalves) {
      x->d[i] = operandRegister();
    } else if (c->mode == kModeTiny) {
      uint32_t lo = tinyWord();
      x->d[i] = ((uint64_t)tinyWord() << 32) | lo;
    } else {
      uint32_t lo = latticeWord(c->mode, run, 2 * i), hi = latticeWord(c->mode, run, 2 * i + 1);
      x->d[i] = ((uint64_t)hi << 32) | lo;
    }
  }
  /* The exhaustive modes: D8-D15 count through their small domain. */
  for (int i = 8; i < 16 && c->mode == kModeBytes; i++) {
    uint64_t v = 0;
    for (int k = 0; k < 8; k++) v |= (uint64_t)(uint8_t)(run < 256 ? run : 8 * (run - 256) + k) << (8 * k);
    x->d[i] = v;
  }
  for (int i = 8; i < 16 && c->mode == kModeHalves; i++) {
    uint64_t v = 0;
    for (int k = 0; k < 4; k++) v |= (uint64_t)(uint16_t)(16 * run + 4 * (i - 8) + k) << (16 * k);
    x->d[i] = v;
  }
  /* FPSCR: random AHP, DN, FZ, rounding, QC and cumulative exception flags
   * (IDC, IXC, UFC, OFC, DZC, IOC), so that a flag an instruction raises
   * shows where it was clear and one it must keep shows where it was set. */
  x->fpscr = next32() & 0x0FC0009Fu;
  x->apsr = next32() & 0xF0000000u;
  /* r0 and r1: bases in the buffer, mostly aligned to 32 bytes, sometimes
   * not; r2 and r3 post-index increments; the rest random. */
  uint32_t base = (uint32_t)(uintptr_t)buffer;
  x->r[0] = base + 64 + 32 * below(4) + (below(4) == 0 ? 1 + below(15) : 0);
  /* The guard group: r0 1 to 40 bytes before the inaccessible page, so
   * that most accesses cross into it. */
  /* The guard groups: r0 where an access of the group's size ends exactly
   * at the inaccessible page that follows the buffer, or 0 to 16 bytes into
   * that page. */
  if (guardSize[c->group]) {
    x->r[0] = below(2) ? base + kBufferSize - guardSize[c->group] : base + kBufferSize + 8 * below(3);
    if (guardClearFlags[c->group]) x->apsr = 0;
  }
  x->r[1] = base + 256 + 32 * below(4) + (below(4) == 0 ? 1 + below(15) : 0);
  x->r[2] = (uint32_t)((int)below(65) - 32);
  x->r[3] = 8 * below(4);
  for (int i = 4; i < 13; i++) x->r[i] = below(2) ? kWords[below(sizeof kWords / 4)] : next32();
  if (!c->memory) return;
  uint32_t* words = (uint32_t*)buffer;
  for (int i = 0; i < kBufferSize / 4; i++) {
    uint32_t w = next32();
    switch (w & 3) {
      case 0: w = kWords[below(sizeof kWords / 4)]; break;
      case 1: w = kBytes[(w >> 8) % 16] | (uint32_t)kBytes[(w >> 12) % 16] << 8 | (uint32_t)kBytes[(w >> 16) % 16] << 16 |
                  (uint32_t)kBytes[(w >> 20) % 16] << 24;
        break;
      default: break;
    }
    words[i] = w;
  }
}

/* ------------------------------------------------------------------ running */

static sigjmp_buf caseJump;
static volatile int caseSignal, caseCode;
static volatile uint32_t caseAddress, casePc;
static struct Context signalContext;

#define VFP_MAGIC 0x56465001u

static void onSignal(int sig, siginfo_t* info, void* context) {
  ucontext_t* uc = context;
  const unsigned long* g = &uc->uc_mcontext.arm_r0;
  for (int i = 0; i < 13; i++) signalContext.r[i] = (uint32_t)g[i];
  signalContext.apsr = (uint32_t)uc->uc_mcontext.arm_cpsr & 0xF8000000u;
  casePc = (uint32_t)uc->uc_mcontext.arm_pc - (uint32_t)(uintptr_t)codePage;
  const uint32_t* space = (const uint32_t*)uc->uc_regspace;
  for (unsigned i = 0; i + 2 + 65 <= sizeof uc->uc_regspace / 4; i += 2) {
    if (space[i] == VFP_MAGIC) {
      memcpy(signalContext.d, space + i + 2, 256);
      signalContext.fpscr = space[i + 2 + 64];
      break;
    }
  }
  caseSignal = sig;
  caseCode = info->si_code;
  caseAddress = (uint32_t)(uintptr_t)info->si_addr - (uint32_t)(uintptr_t)buffer;
  siglongjmp(caseJump, 1);
}

/* Output goes through one buffer, written when it fills. */
static char line[1 << 16];
static int lineLength;
static void flushLines(void) {
  fwrite(line, 1, (size_t)lineLength, stdout);
  lineLength = 0;
}
static void put(const char* s) {
  while (*s) line[lineLength++] = *s++;
}
static void putHex(uint64_t v, int digits) {
  for (int i = digits - 1; i >= 0; i--) line[lineLength++] = "0123456789abcdef"[(v >> (4 * i)) & 15];
}

static void report(const struct Context* before, const struct Context* after, const uint8_t* memory) {
  for (int i = 0; i < 32; i++) {
    if (after->d[i] == before->d[i]) continue;
    put(" d");
    putHex((uint64_t)i, 2);
    put("=");
    putHex(after->d[i], 16);
  }
  for (int i = 0; i < 13; i++) {
    if (after->r[i] == before->r[i]) continue;
    put(" r");
    putHex((uint64_t)i, 1);
    put("=");
    putHex(after->r[i], 8);
  }
  if ((after->apsr ^ before->apsr) & 0xF8000000u) {
    put(" apsr=");
    putHex(after->apsr >> 27, 2);
  }
  if (after->fpscr != before->fpscr) {
    put(" fpscr=");
    putHex(after->fpscr, 8);
  }
  const uint32_t* now = (const uint32_t*)buffer;
  const uint32_t* was = (const uint32_t*)memory;
  for (int k = 0; k < kBufferSize / 4; k++) {
    if (now[k] == was[k]) continue;
    for (int i = 4 * k; i < 4 * k + 4; i++) {
      if (buffer[i] == memory[i]) continue;
      put(" m");
      putHex((uint64_t)i, 3);
      put("=");
      putHex(buffer[i], 2);
    }
  }
}

/* Places code (ARM or Thumb by state) with a return after it at slot, and
 * runs it c->runs times on the operands of (c, index); with warm, once more
 * before, its results dropped, so that a translator translating code on its
 * second run runs every reported run translated. */
static unsigned runCode(const struct NeonCase* c, unsigned index, int state, const uint8_t* code, unsigned length,
                        uint8_t* slot, int warm) {
  static uint8_t memory[kBufferSize] __attribute__((aligned(4)));
  codePage = slot;
  memcpy(codePage, code, length);
  if (state) {
    codePage[length] = 0x70, codePage[length + 1] = 0x47; /* bx lr */
  } else {
    static const uint8_t bxlr[4] = {0x1e, 0xff, 0x2f, 0xe1};
    memcpy(codePage + length, bxlr, 4);
  }
  __builtin___clear_cache((char*)codePage, (char*)codePage + length + 4);
  if (warm) {
    struct Context first;
    static uint8_t saved[kBufferSize];
    memcpy(saved, buffer, kBufferSize);
    makeOperands(c, index, 0, &first);
    first.code = (uint32_t)(uintptr_t)codePage | (uint32_t)state;
    if (sigsetjmp(caseJump, 1) == 0)
      runCase(&first);
    else
      resetFpscr();
    memcpy(buffer, saved, kBufferSize);
  }
  for (unsigned run = 0; run < c->runs; run++) {
    struct Context before, after;
    makeOperands(c, index, run, &before);
    before.code = (uint32_t)(uintptr_t)codePage | (uint32_t)state;
    memcpy(memory, buffer, kBufferSize);
    after = before;
    if (lineLength > (int)sizeof line - 4096) flushLines();
    put(state ? "  t" : "  a");
    putHex(run, 3);
    caseSignal = 0;
    if (sigsetjmp(caseJump, 1) == 0) {
      runCase(&after);
    } else {
      resetFpscr();
      after = signalContext;
      /* The guard groups leave the flags at a fault to guardflags. */
      if (guardClearFlags[c->group]) after.apsr = before.apsr;
      put(" sig");
      putHex((uint64_t)caseSignal, 2);
      put(" pc=");
      putHex(casePc, 2);
      /* The code and address of a fault (qemu-arm and ARM Linux give
       * SIGILL different codes). */
      if (caseSignal == SIGBUS || caseSignal == SIGSEGV) {
        put(".");
        putHex((uint64_t)caseCode, 1);
        put(" at=");
        putHex(caseAddress, 8);
      }
    }
    report(&before, &after, memory);
    line[lineLength++] = '\n';
  }
  return c->runs;
}

/* ------------------------------------------------------------- sequences */

/* Random counted loops: two to five register-only cases of the table (not
 * the undefined or UNPREDICTABLE groups), with integer and VFP instructions
 * of the filler group among them, looped one to four times on r11 (which no
 * case names): ARM "mov r11, #n / BODY / subs r11, r11, #1 / bne BODY",
 * Thumb the same in 32-bit encodings and a 16-bit bne. The flags of the
 * subs reach the conditional cases of the next pass. */
enum { kSequences = 400, kSequenceSlot = 256, kSequenceIndex = 0x10000 };

static int sequenceCandidate(const struct NeonCase* c, int state) {
  const char* g = kGroups[c->group];
  if (c->memory || strcmp(g, "undefined") == 0 || strcmp(g, "unpredictable") == 0) return 0;
  if (strstr(c->text, "r11")) return 0;
  /* The modified immediates of the sweep with cmode 1111 and op 1. */
  if (strncmp(c->text, "word ", 5) == 0 && (strtoul(c->text + 5, 0, 16) & 0xF20u) == 0xF20u) return 0;
  return (state ? c->thumbLength : c->armLength) != 0;
}

/* A case for a sequence in that state: a filler or, else, a case of a
 * group taken uniformly (the immediate sweep would crowd out the rest). */
static unsigned pickCase(int state, int filler, int fillerGroup) {
  enum { kGroupCount = sizeof kGroups / sizeof kGroups[0], kCount = sizeof kCases / sizeof kCases[0] };
  static unsigned short byGroup[2][kCount];
  static unsigned start[2][kGroupCount + 1], ready[2];
  if (!ready[state]) {
    unsigned n = 0;
    for (unsigned g = 0; g < kGroupCount; g++) {
      start[state][g] = n;
      for (unsigned i = 0; i < kCount; i++)
        if (kCases[i].group == g && sequenceCandidate(&kCases[i], state)) byGroup[state][n++] = (unsigned short)i;
    }
    start[state][kGroupCount] = n;
    ready[state] = 1;
  }
  for (;;) {
    unsigned g = filler ? (unsigned)fillerGroup : below(kGroupCount);
    if (!filler && (int)g == fillerGroup) continue;
    unsigned first = start[state][g], n = start[state][g + 1] - first;
    if (n) return byGroup[state][first + below(n)];
  }
}

static void put32(uint8_t* p, uint32_t w) { memcpy(p, &w, 4); }
static void putThumb32(uint8_t* p, uint32_t hw1, uint32_t hw2) {
  uint16_t h[2] = {(uint16_t)hw1, (uint16_t)hw2};
  memcpy(p, h, 4);
}

static unsigned runSequences(uint8_t* codeArea, int apart) {
  int fillerGroup = -1;
  for (unsigned g = 0; g < sizeof kGroups / sizeof kGroups[0]; g++)
    if (strcmp(kGroups[g], "filler") == 0) fillerGroup = (int)g;
  unsigned runs = 0;
  for (unsigned n = 0; n < kSequences; n++) {
    for (int state = 0; state < 2; state++) {
      rngState = 0x51ED270Bu ^ (n * 0x2545F491u) ^ (unsigned)state;
      unsigned items = 2 + below(4), loops = 1 + below(4), picked[5];
      for (unsigned k = 0; k < items; k++) picked[k] = pickCase(state, below(10) < 3, fillerGroup);
      uint8_t code[kSequenceSlot];
      unsigned length = 0;
      if (state)
        putThumb32(code, 0xF04F, 0x0B00 | loops);
      else
        put32(code, 0xE3A0B000u | loops);
      length = 4;
      unsigned body = length;
      for (unsigned k = 0; k < items; k++) {
        const struct NeonCase* c = &kCases[picked[k]];
        unsigned l = state ? c->thumbLength : c->armLength;
        memcpy(code + length, state ? c->thumb : c->arm, l);
        length += l;
      }
      if (state) {
        putThumb32(code + length, 0xF1BB, 0x0B01);
        length += 4;
        code[length] = (uint8_t)(((int)body - (int)(length + 4)) / 2);
        code[length + 1] = 0xD1;
        length += 2;
      } else {
        put32(code + length, 0xE25BB001u);
        length += 4;
        put32(code + length, 0x1A000000u | ((uint32_t)(((int)body - (int)(length + 8)) / 4) & 0xFFFFFF));
        length += 4;
      }
      if (lineLength > (int)sizeof line - 4096) flushLines();
      put("sequence ");
      putHex(n, 4);
      put(state ? " thumb x" : " arm x");
      putHex(loops, 1);
      put(":");
      for (unsigned k = 0; k < items; k++) {
        put(k ? " / " : " ");
        put(kCases[picked[k]].text);
      }
      put("\n");
      struct NeonCase c = {0};
      c.runs = 3;
      uint8_t* slot = apart ? codeArea + (2 * n + (unsigned)state) * kSequenceSlot : codeArea;
      runs += runCode(&c, kSequenceIndex + 2 * n + (unsigned)state, state, code, length, slot, apart);
    }
  }
  return runs;
}

int main(int argc, char** argv) {
  int only = -1, sequences = argc > 1 && strcmp(argv[1], "sequences") == 0;
  if (argc > 1 && !sequences) {
    for (unsigned g = 0; g < sizeof kGroups / sizeof kGroups[0]; g++)
      if (strcmp(argv[1], kGroups[g]) == 0) only = (int)g;
    if (only < 0) {
      fprintf(stderr, "no group %s\n", argv[1]);
      return 2;
    }
  }
  unsigned count = sizeof kCases / sizeof kCases[0], runs = 0;
  int apart = argc > 2 && strcmp(argv[2], "apart") == 0;
  size_t codeSize = !apart ? 4096
                    : sequences ? (size_t)kSequences * 2 * kSequenceSlot
                                : ((size_t)count * 2 * kCaseSlot + 4095) & ~(size_t)4095;
  uint8_t* codeArea = mmap(0, codeSize, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (codeArea == MAP_FAILED) return 2;
  uint8_t* area = mmap((void*)kBufferArea, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area != (uint8_t*)kBufferArea || mprotect(area + kPage, kPage, PROT_NONE) != 0) return 2;
  buffer = area + kPage - kBufferSize;
  for (unsigned g = 0; g < sizeof kGroups / sizeof kGroups[0]; g++)
    if (strcmp(kGroups[g], "guardflags") == 0) {
      guardSize[g] = 8;
    } else if (strncmp(kGroups[g], "guard", 5) == 0) {
      guardSize[g] = (unsigned char)atoi(kGroups[g] + 5);
      guardClearFlags[g] = 1;
    }
  static char altStack[65536];
  stack_t ss = {.ss_sp = altStack, .ss_size = sizeof altStack, .ss_flags = 0};
  sigaltstack(&ss, NULL);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigaction(SIGILL, &sa, NULL);
  sigaction(SIGBUS, &sa, NULL);
  sigaction(SIGSEGV, &sa, NULL);
  sigaction(SIGTRAP, &sa, NULL);
  if (sequences) runs = runSequences(codeArea, apart);
  for (unsigned index = 0; index < count && !sequences; index++) {
    const struct NeonCase* c = &kCases[index];
    if (only >= 0 && c->group != only) continue;
    if (lineLength > (int)sizeof line - 4096) flushLines();
    put("case ");
    putHex(index, 4);
    put(" ");
    put(kGroups[c->group]);
    put(": ");
    put(c->text);
    put("\n");
    for (int state = 0; state < 2; state++) {
      unsigned length = state ? c->thumbLength : c->armLength;
      if (length == 0) continue;
      uint8_t* slot = apart ? codeArea + (2 * index + (unsigned)state) * kCaseSlot : codeArea;
      runs += runCode(c, index, state, state ? c->thumb : c->arm, length, slot, apart);
    }
  }
  flushLines();
  printf("%u runs\n", runs);
  return 0;
}
