/* Integer: a small bytecode interpreter loop (switch dispatch). */
#include <stdio.h>
#include <stdlib.h>

enum { LOADI, ADDR, MULI, ANDI, DECR, JNZ, HALT };

/* Registers r0..r3; each instruction is {op, a, b}. */
static long run(const int* code, long n) {
  long r[4] = {n, 1, 0, 0};
  int pc = 0;
  for (;;) {
    const int* in = code + 3 * pc++;
    switch (in[0]) {
      case LOADI: r[in[1]] = in[2]; break;
      case ADDR: r[in[1]] += r[in[2]]; break;
      case MULI: r[in[1]] *= in[2]; break;
      case ANDI: r[in[1]] &= in[2]; break;
      case DECR: r[in[1]]--; break;
      case JNZ: if (r[in[1]]) pc = in[2]; break;
      case HALT: return r[1] ^ r[2];
    }
  }
}

int main(int argc, char** argv) {
  long n = argc > 1 ? atol(argv[1]) : 20000000;
  /* loop: r1 = (r1 * 3 + r0) & 0xffffff; r2 += r1; r0--; while r0 */
  const int code[] = {
      MULI, 1, 3,  ADDR, 1, 0,  ANDI, 1, 0xffffff,  ADDR, 2, 1,  DECR, 0, 0,  JNZ, 0, 0,
      HALT, 0, 0};
  printf("interp %ld\n", run(code, n));
  return 0;
}
