// guest-configs: armhf-thumb armel-softfp armhf-neon
// Denormal inputs and results with flush-to-zero off and on (FPSCR.FZ set
// with vmsr), the FPSCR as the guest reads it back, and underflow before
// rounding as fetestexcept reports it.
#include <fenv.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static uint32_t readFpscr(void) {
  uint32_t v;
  __asm__ volatile("vmrs %0, fpscr" : "=r"(v));
  return v;
}
static void writeFpscr(uint32_t v) { __asm__ volatile("vmsr fpscr, %0" : : "r"(v)); }
static uint32_t bitsf(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }
static uint64_t bitsd(double d) { uint64_t u; memcpy(&u, &d, 8); return u; }

static void run(const char* mode) {
  volatile float fd = 1e-40f, fmin = 1.17549435e-38f, fhalf = 0.5f, f3 = 3.0f;
  volatile double dd = 4e-320, dmin = 2.2250738585072014e-308, dhalf = 0.5;
  printf("%s\n", mode);
  printf("  fd+0 %08x fd*2 %08x fmin*0.5 %08x fmin/3 %08x\n", (unsigned)bitsf(fd + 0.0f), (unsigned)bitsf(fd * 2),
         (unsigned)bitsf(fmin * fhalf), (unsigned)bitsf(fmin / f3));
  printf("  dd+0 %016llx dd*2 %016llx dmin*0.5 %016llx\n", (unsigned long long)bitsd(dd + 0.0),
         (unsigned long long)bitsd(dd * 2), (unsigned long long)bitsd(dmin * dhalf));
  printf("  fd>0 %d dd>0 %d fd==0 %d (double)fd %016llx (float)dd %08x\n", fd > 0.0f, dd > 0.0, fd == 0.0f,
         (unsigned long long)bitsd((double)fd), (unsigned)bitsf((float)dd));
  printf("  (int)(fd*1e30) %d\n", (int)(fd * 1e30f));
}

int main(void) {
  uint32_t base = readFpscr() & ~0x0F00009Fu;
  writeFpscr(base);
  run("flush-to-zero off");
  printf("  fpscr %08x\n", readFpscr() & 0xFFFFFF7Fu);
  writeFpscr(base | (1u << 24));
  run("flush-to-zero on");
  printf("  fpscr %08x\n", readFpscr());
  writeFpscr(base | (1u << 24) | (1u << 25));
  volatile float n = 0.0f;
  volatile float q = n / n;
  printf("default NaN mode: 0/0 %08x fpscr %08x\n", (unsigned)bitsf(q), readFpscr());
  // Trap-enable bits are not implemented: they read back as zero.
  writeFpscr(base | 0x9F00u);
  printf("enables read back %08x\n", readFpscr() & 0x9F00u);
  writeFpscr(base);
  // Rounding-mode and flag bits written and read back.
  writeFpscr(base | 0x00C0001Fu);
  printf("rz and flags read back %08x\n", readFpscr());
  writeFpscr(base);
  // Underflow is detected before rounding: a product just below the
  // smallest normal that rounds to it raises underflow, as fetestexcept
  // shows.
  volatile float a = 0x1.fffffcp-1f, b = 0x1.000002p-126f;
  volatile double da = 0x1.ffffffffffffep-1, db = 0x1.0000000000001p-1022;
  feclearexcept(FE_ALL_EXCEPT);
  volatile float p = a * b;
  printf("product %08x underflow %d inexact %d\n", (unsigned)bitsf(p), fetestexcept(FE_UNDERFLOW) != 0,
         fetestexcept(FE_INEXACT) != 0);
  feclearexcept(FE_ALL_EXCEPT);
  volatile double dp = da * db;
  printf("double product %016llx underflow %d\n", (unsigned long long)bitsd(dp), fetestexcept(FE_UNDERFLOW) != 0);
  feclearexcept(FE_ALL_EXCEPT);
  volatile double wide = 0x1.fffffff8p-127;
  volatile float narrowed = (float)wide;
  printf("narrowed %08x underflow %d\n", (unsigned)bitsf(narrowed), fetestexcept(FE_UNDERFLOW) != 0);
  return 0;
}
