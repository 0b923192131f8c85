// guest-cflags: -pthread
// Switch dispatch in hot loops (TBB and TBH tables in Thumb code, jump
// tables in ARM code): a dense switch, a sparse one whose table is mostly
// the default, one whose cases lie too far apart for byte offsets, indexes
// outside every table; hand-written table branches: an index that reads
// past the table into the code after it, a table branch inside an IT
// block; a table in a code page that is rewritten (made writable, changed,
// made read-only and executable again); a table in a read-only shared file
// mapping changed through the file; a switch loop that only a signal
// handler ends; and a thread in switch loops while the main thread keeps
// flushing the switches' code.
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sched.h>
#include <unistd.h>

static uint32_t rng = 12345;
static uint32_t next(void) {
  rng = rng * 1103515245u + 12345u;
  return rng >> 8;
}

__attribute__((noinline)) static uint32_t dense(uint32_t op, uint32_t acc) {
  switch (op) {
    case 0: return acc + 1;
    case 1: return acc * 3;
    case 2: return acc ^ 0x5A5A;
    case 3: return acc - 7;
    case 4: return acc << 1;
    case 5: return acc >> 1;
    case 6: return acc | 0x100;
    case 7: return acc & 0xFFFF;
    case 8: return acc + op * 11;
    default: return acc + 1000;
  }
}

__attribute__((noinline)) static uint32_t sparse(uint32_t op, uint32_t acc) {
  switch (op) {
    case 1: return acc + 3;
    case 4: return acc * 5;
    case 9: return acc ^ 0x77;
    case 10: return acc - 9;
    case 17: return acc + 17;
    case 30: return acc ^ (acc >> 3);
    case 31: return acc + 31;
    default: return acc + 2;
  }
}

// One statement per no-op, so that the compiler counts their size.
#define NOP8 "nop\n nop\n nop\n nop\n nop\n nop\n nop\n nop\n"
#define NOP64 NOP8 NOP8 NOP8 NOP8 NOP8 NOP8 NOP8 NOP8
#define PAD __asm__ volatile(NOP64 NOP64 NOP8 NOP8 NOP8 NOP8)

// Case bodies of 160 no-ops each: too far apart for a byte table.
__attribute__((noinline)) static uint32_t far(uint32_t op, uint32_t acc) {
  switch (op) {
    case 0: PAD; return acc + 5;
    case 1: PAD; return acc * 7;
    case 2: PAD; return acc ^ 0x1234;
    case 3: PAD; return acc - 3;
    case 4: PAD; return acc + (acc >> 4);
    case 5: PAD; return acc * 9 + 1;
    default: return acc + 77;
  }
}

// Table branches without a bound check, in Thumb code. past(i): a TBB
// with four entries; indexes 4 and 5 read the first case's bytes (0x0a,
// 0x20) as entries and land on the cases at 20 and 64 bytes into the
// table. inIt(i, c): a TBB in an IT block, run only when c is not zero;
// else the table's first halfword runs as a branch. checkedOrNot(i, skip):
// a TBB after CMP and BHI, reached also around them (skip not zero) with
// indexes past its table. In ARM code, after a
// compare: armAdd(i, x), ADDLS PC over branches, one slot an instruction
// that runs on into the next slot; armLoad(i, x), LDRLS PC over addresses.
__asm__(
    "  .text\n"
    "  .syntax unified\n"
    "  .thumb\n"
    "  .balign 4\n"
    "  .thumb_func\n"
    "  .type past, %function\n"
    "past:\n"
    "  tbb [pc, r0]\n"
    "1:\n"
    "  .byte 2, 4, 6, 8\n"
    "  movs r0, #10\n"    // 1+4: its bytes 0x0a 0x20 are entries 4 and 5
    "  bx lr\n"
    "  movs r0, #11\n"    // 1+8
    "  bx lr\n"
    "  movs r0, #12\n"    // 1+12
    "  bx lr\n"
    "  movs r0, #13\n"    // 1+16
    "  bx lr\n"
    "  movs r0, #50\n"    // 1+20
    "  bx lr\n"
    "  .space 40\n"
    "  movs r0, #64\n"    // 1+64
    "  bx lr\n"
    "  .size past, .-past\n"
    "  .balign 4\n"
    "  .thumb_func\n"
    "  .type inIt, %function\n"
    "inIt:\n"
    "  cmp r1, #0\n"
    "  it ne\n"
    "  tbbne [pc, r0]\n"
    "3:\n"
    "  .byte 2, 0xe0, 6, 8\n"   // as code: b.n 3b+8
    "  movs r0, #21\n"          // 3b+4
    "  bx lr\n"
    "  movs r0, #99\n"          // 3b+8: the table branch did not run
    "  bx lr\n"
    "  movs r0, #23\n"          // 3b+12
    "  bx lr\n"
    "  movs r0, #24\n"          // 3b+16
    "  bx lr\n"
    "  .space 428\n"
    "  movs r0, #22\n"          // 3b+448
    "  bx lr\n"
    "  .size inIt, .-inIt\n"
    "  .balign 4\n"
    "  .thumb_func\n"
    "  .type checkedOrNot, %function\n"
    "checkedOrNot:\n"
    "  cbnz r1, 1f\n"
    "  cmp r0, #3\n"
    "  bhi 2f\n"
    "1:\n"
    "  tbb [pc, r0]\n"
    "3:\n"
    "  .byte 2, 4, 6, 8\n"
    "  movs r0, #10\n"    // 3b+4: its bytes are entries 4 and 5 (3b+20, 3b+64)
    "  bx lr\n"
    "  movs r0, #11\n"
    "  bx lr\n"
    "  movs r0, #12\n"
    "  bx lr\n"
    "  movs r0, #13\n"
    "  bx lr\n"
    "  movs r0, #50\n"    // 3b+20
    "  bx lr\n"
    "  .space 40\n"
    "  movs r0, #64\n"    // 3b+64
    "  bx lr\n"
    "2:\n"
    "  movs r0, #99\n"
    "  bx lr\n"
    "  .size checkedOrNot, .-checkedOrNot\n"
    "  .arm\n"
    "  .balign 4\n"
    "  .type armAdd, %function\n"
    "armAdd:\n"
    "  cmp r0, #3\n"
    "  addls pc, pc, r0, lsl #2\n"
    "  b 9f\n"
    "  b 10f\n"
    "  b 11f\n"
    "  add r1, r1, #7\n"     // slot 2 runs on into slot 3
    "  b 12f\n"
    "10:\n"
    "  add r0, r1, #40\n"
    "  bx lr\n"
    "11:\n"
    "  add r0, r1, #41\n"
    "  bx lr\n"
    "12:\n"
    "  add r0, r1, #42\n"
    "  bx lr\n"
    "9:\n"
    "  mov r0, #49\n"
    "  bx lr\n"
    "  .size armAdd, .-armAdd\n"
    "  .balign 4\n"
    "  .type armLoad, %function\n"
    "armLoad:\n"
    "  cmp r0, #4\n"
    "  ldrls pc, [pc, r0, lsl #2]\n"
    "  b 9f\n"
    "  .word 10f, 11f, 12f, 11f, 13f\n"
    "10:\n"
    "  add r0, r1, #50\n"
    "  bx lr\n"
    "11:\n"
    "  add r0, r1, #51\n"
    "  bx lr\n"
    "12:\n"
    "  add r0, r1, #52\n"
    "  bx lr\n"
    "13:\n"
    "  add r0, r1, #53\n"
    "  bx lr\n"
    "9:\n"
    "  mov r0, #59\n"
    "  bx lr\n"
    "  .size armLoad, .-armLoad\n"
#ifdef __thumb__
    "  .thumb\n"
#else
    "  .arm\n"
#endif
);
uint32_t past(uint32_t i);
uint32_t inIt(uint32_t i, uint32_t c);
uint32_t checkedOrNot(uint32_t i, uint32_t skip);
uint32_t armAdd(uint32_t i, uint32_t x);
uint32_t armLoad(uint32_t i, uint32_t x);

// A Thumb routine written into a code page: r0 = the case of index r0
// (0-3), returning 100 + the case's number, through a TBB table.
static void writeTableRoutine(uint16_t* code, const uint8_t entries[4]) {
  uint16_t* p = code;
  *p++ = 0xE8DF;  // tbb [pc, r0]
  *p++ = 0xF000;
  uint8_t* table = (uint8_t*)p;
  memcpy(table, entries, 4);
  p += 2;
  for (int k = 0; k < 4; k++) {
    *p++ = (uint16_t)(0x2000 | (100 + k));  // movs r0, #100+k
    *p++ = 0x4770;                          // bx lr
  }
}

typedef uint32_t (*Routine)(uint32_t);

static uint32_t callRoutine(Routine f, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; i++) sum = sum * 31 + f((uint32_t)i & 3);
  return sum;
}

static void tableInCodePage(void) {
  uint16_t* code = mmap(NULL, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (code == MAP_FAILED) return;
  Routine f = (Routine)((uintptr_t)code | 1);
  // Entries in halfwords from the table's start: cases at 4, 8, 12, 16 bytes.
  const uint8_t first[4] = {2, 4, 6, 8}, second[4] = {8, 6, 4, 2};
  writeTableRoutine(code, first);
  __builtin___clear_cache((char*)code, (char*)code + 64);
  for (int round = 0; round < 4; round++) {
    mprotect(code, 4096, PROT_READ | PROT_EXEC);
    printf("code page round %d read-only: %08x\n", round, callRoutine(f, 2000));
    // Only the table changes: a data write, no cache flush.
    mprotect(code, 4096, PROT_READ | PROT_WRITE | PROT_EXEC);
    memcpy((uint8_t*)code + 4, (round & 1) ? first : second, 4);
    printf("code page round %d writable: %08x\n", round, callRoutine(f, 2000));
    // A writable table changes again between calls, without a flush.
    memcpy((uint8_t*)code + 4, (round & 1) ? second : first, 4);
    printf("code page round %d changed again: %08x\n", round, callRoutine(f, 2000));
  }
  munmap(code, 4096);
}

// A TBH routine in a file mapped shared, read-only and executable; the
// file is then written through the file descriptor (the mapping sees the
// change at once) and only the changed entry's bytes are flushed. 128
// entries in four runs lead to four cases (r0 = 200 + case); the table
// spans more than a cache line, and the changed entry lies on a line that
// holds only table bytes.
enum { kEntries = 128, kCaseOffset = 4 + 2 * kEntries };

static void writeSharedRoutine(uint16_t* code) {
  code[0] = 0xE8DF;  // tbh [pc, r0, lsl #1]
  code[1] = 0xF010;
  for (int i = 0; i < kEntries; i++) code[2 + i] = (uint16_t)((kCaseOffset - 4 + 4 * (i / 32)) / 2);
  for (int k = 0; k < 5; k++) {
    code[kCaseOffset / 2 + 2 * k] = (uint16_t)(0x2000 | (200 + k));  // movs r0, #200+k
    code[kCaseOffset / 2 + 2 * k + 1] = 0x4770;                      // bx lr
  }
}

static uint32_t callShared(Routine f, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; i++) sum = sum * 31 + f((uint32_t)(i * 37) % kEntries);
  return sum;
}

static void tableInSharedFile(void) {
  char path[] = "/tmp/xlate_switch_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return;
  unlink(path);
  static uint16_t code[2048];
  writeSharedRoutine(code);
  if (pwrite(fd, code, sizeof code, 0) != (ssize_t)sizeof code) return;
  uint16_t* page = mmap(NULL, 4096, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) return;
  Routine f = (Routine)((uintptr_t)page | 1);
  printf("shared file before: %08x\n", callShared(f, 3000));
  for (int round = 0; round < 3; round++) {
    // Index 100's entry (bytes 204-205: the second line) leads to case 4,
    // then back to case 3, and so on.
    uint16_t entry = (uint16_t)((kCaseOffset - 4 + 4 * (round & 1 ? 3 : 4)) / 2);
    if (pwrite(fd, &entry, 2, 4 + 2 * 100) != 2) return;
    __builtin___clear_cache((char*)page + 204, (char*)page + 206);
    printf("shared file round %d: %08x\n", round, callShared(f, 3000));
  }
  munmap(page, 4096);
  close(fd);
}

static volatile sig_atomic_t stopLoop;
static void onAlarm(int sig) {
  (void)sig;
  stopLoop = 1;
}

// A switch loop that ends only when the timer's handler sets the flag.
__attribute__((noinline)) static void loopUntilSignal(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onAlarm;
  sigaction(SIGALRM, &sa, NULL);
  struct itimerval t = {{0, 0}, {0, 20000}};
  setitimer(ITIMER_REAL, &t, NULL);
  uint32_t acc = 1, x = 7;
  while (!stopLoop) {
    x = x * 1103515245u + 12345u;
    switch ((x >> 16) % 7) {
      case 0: acc += 3; break;
      case 1: acc ^= acc << 1; break;
      case 2: acc *= 5; break;
      case 3: acc -= 1; break;
      case 4: acc += acc >> 2; break;
      case 5: acc = ~acc; break;
      default: break;  // the table entry leads straight back to the loop test
    }
  }
  printf("signal ended the loop%s\n", acc == 0x12345678 ? " (unlikely)" : "");
}

static volatile int flusherDone;

static void* switchThread(void* arg) {
  uint32_t d = 3, x = 11;
  for (int i = 0; i < 300000; i++) {
    x = x * 1103515245u + 12345u;
    d = dense((x >> 16) % 12, d) + sparse((x >> 20) % 40, d);
  }
  *(uint32_t*)arg = d;
  flusherDone = 1;
  return NULL;
}

// The main thread invalidates the switches' code (the tables with it)
// while the thread runs them; the thread's result stays exact.
static void flushWhileRunning(void) {
  uint32_t result = 0;
  pthread_t t;
  pthread_create(&t, NULL, switchThread, &result);
  while (!flusherDone) {
    __builtin___clear_cache((char*)(uintptr_t)dense, (char*)(uintptr_t)dense + 128);
    __builtin___clear_cache((char*)(uintptr_t)sparse, (char*)(uintptr_t)sparse + 128);
    sched_yield();
  }
  pthread_join(t, NULL);
  printf("flushed while running %08x\n", result);
}

int main(void) {
  uint32_t d = 1, s = 1, f = 1;
  for (int i = 0; i < 200000; i++) {
    uint32_t r = next();
    d = dense(r % 12, d);                     // 9 to 11: the default
    s = sparse(r % 40, s);                    // mostly the default
    if ((i & 15) == 0) f = far(r % 8, f);     // 6 and 7: the default
  }
  printf("dense %08x sparse %08x far %08x\n", d, s, f);
  // Indexes far outside the tables.
  uint32_t big = 0;
  for (uint32_t k = 0; k < 3000; k++) {
    uint32_t op = k % 3 == 0 ? 0xFFFFFFFFu - k : k % 3 == 1 ? 0x80000000u + k : 256 + k;
    big = dense(op, big) + sparse(op, big) + far(op, big);
  }
  printf("outside %08x\n", big);
  uint32_t p = 0;
  for (int i = 0; i < 6000; i++) p = p * 7 + past((uint32_t)i % 6);
  printf("past the table %08x\n", p);
  uint32_t q = 0;
  for (int i = 0; i < 6000; i++) q = q * 7 + inIt((uint32_t)i % 3, (uint32_t)(i % 5));
  printf("in an IT block %08x\n", q);
  uint32_t c = 0;
  for (int i = 0; i < 6000; i++) c = c * 7 + checkedOrNot((uint32_t)i % 6, (uint32_t)(i / 6) & 1);
  printf("bound check passed by %08x\n", c);
  uint32_t a = 0;
  for (int i = 0; i < 6000; i++) a = a * 7 + armAdd((uint32_t)i % 6, (uint32_t)i) + armLoad((uint32_t)i % 7, a);
  printf("ARM tables %08x\n", a);
  tableInCodePage();
  tableInSharedFile();
  loopUntilSignal();
  flushWhileRunning();
  return 0;
}
