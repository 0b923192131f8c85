// guest-runner: velmora
// What a program learns of the processor where no device CPU description
// exists (the plain velmora on any Linux machine): the hardware capabilities
// that glibc goes by, setjmp/longjmp keeping the callee-saved VFP registers,
// and the rounding-mode calls.
#include <fenv.h>
#include <setjmp.h>
#include <stdio.h>
#include <sys/auxv.h>

static const struct {
  const char* name;
  unsigned long bit;
} features[] = {
    {"swp", 1 << 0},   {"half", 1 << 1},     {"thumb", 1 << 2}, {"fastmult", 1 << 4}, {"vfp", 1 << 6},
    {"edsp", 1 << 7},  {"neon", 1 << 12},  {"vfpv3", 1 << 13},   {"vfpv3d16", 1 << 14}, {"tls", 1 << 15}, {"idiva", 1 << 17},
    {"idivt", 1 << 18}, {"vfpd32", 1 << 19}, {"lpae", 1 << 20},
};

#ifdef __ARM_FP
static jmp_buf where;

// d8 is callee-saved: a value set before setjmp is back after longjmp, even
// when it was changed in between.
__attribute__((noinline)) static double d8AcrossLongjmp(void) {
  double before = 2.5, after = -7.0, seen;
  __asm__ volatile("vmov.f64 d8, %P0" : : "w"(before) : "d8");
  if (setjmp(where) == 0) {
    __asm__ volatile("vmov.f64 d8, %P0" : : "w"(after) : "d8");
    longjmp(where, 1);
  }
  __asm__ volatile("vmov.f64 %P0, d8" : "=w"(seen));
  return seen;
}
#endif

int main(void) {
  unsigned long hwcap = getauxval(AT_HWCAP);
  for (unsigned i = 0; i < sizeof features / sizeof features[0]; i++)
    printf("%-9s %s\n", features[i].name, hwcap & features[i].bit ? "yes" : "no");
#ifdef __ARM_FP
  printf("d8 after longjmp: %g\n", d8AcrossLongjmp());
#endif
  static const struct {
    int mode;
    const char* name;
  } modes[] = {{FE_UPWARD, "upward"}, {FE_DOWNWARD, "downward"}, {FE_TOWARDZERO, "toward zero"},
               {FE_TONEAREST, "to nearest"}};
  for (unsigned i = 0; i < 4; i++) {
    int r = fesetround(modes[i].mode);
    volatile float third = 1.0f;
    third /= 3.0f;
    union {
      float f;
      unsigned u;
    } bits = {third};
    printf("fesetround(%s) = %d, fegetround %s, 1/3 = %08x\n", modes[i].name, r,
           fegetround() == modes[i].mode ? "agrees" : "differs", bits.u);
  }
  return 0;
}
