// Self-modifying code: ARM routines written into a mapping at run time,
// called until hot, rewritten in place (with __builtin___clear_cache), made
// anew at the same address after munmap and mmap, and made writable and
// executable again with mprotect; every call must run the code as it is then.
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

typedef uint32_t (*Fn)(uint32_t);

// The ARM routine: r0 = r0 * k + c, for constants k (1..255) and c (0..255).
static void writeRoutine(uint32_t* code, uint32_t k, uint32_t c) {
  code[0] = 0xE3A01000 | k;  // mov r1, #k
  code[1] = 0xE0000190;      // mul r0, r0, r1
  code[2] = 0xE2800000 | c;  // add r0, r0, #c
  code[3] = 0xE12FFF1E;      // bx lr
}

static uint32_t callMany(Fn f, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; i++) sum += f((uint32_t)i);
  return sum;
}

int main(void) {
  uint32_t* code = mmap(NULL, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (code == MAP_FAILED) return 1;
  Fn f = (Fn)(uintptr_t)code;
  for (uint32_t round = 0; round < 6; round++) {
    writeRoutine(code, 3 + round, 11 * round);
    __builtin___clear_cache((char*)code, (char*)(code + 4));
    printf("rewritten %u: %08x\n", round, callMany(f, 300));
  }
  // The same address mapped anew.
  for (uint32_t round = 0; round < 3; round++) {
    munmap(code, 4096);
    uint32_t* again = mmap(code, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (again != code) return 2;
    writeRoutine(code, 20 + round, 1);
    __builtin___clear_cache((char*)code, (char*)(code + 4));
    printf("remapped %u: %08x\n", round, callMany(f, 300));
  }
  // Read-only and executable, then writable again and changed.
  for (uint32_t round = 0; round < 3; round++) {
    mprotect(code, 4096, PROT_READ | PROT_EXEC);
    printf("protected %u: %08x\n", round, callMany(f, 300));
    mprotect(code, 4096, PROT_READ | PROT_WRITE | PROT_EXEC);
    writeRoutine(code, 40 + round, 2 + round);
    __builtin___clear_cache((char*)code, (char*)(code + 4));
    printf("changed %u: %08x\n", round, callMany(f, 300));
  }
  return 0;
}
