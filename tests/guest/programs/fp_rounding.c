// guest-configs: armhf-thumb armel-softfp armhf-neon
// The four rounding modes set with fesetround, and the exception flags that
// fetestexcept reports, on arithmetic and conversions.
#include <fenv.h>
#include <math.h>
#include <stdio.h>

// modes and names are matched by index, and main's loop runs to a literal 4, so all three must
// change together.
static const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
static const char* const names[] = {"nearest", "upward", "downward", "towardzero"};

// Clearing after the report limits each line to the flags raised since the previous call, so a new
// operation needs its own call right after it.
static void flags(const char* what) {
  int e = fetestexcept(FE_ALL_EXCEPT);
  printf("  %-12s flags:%s%s%s%s%s\n", what, e & FE_INVALID ? " invalid" : "", e & FE_DIVBYZERO ? " divbyzero" : "",
         e & FE_OVERFLOW ? " overflow" : "", e & FE_UNDERFLOW ? " underflow" : "", e & FE_INEXACT ? " inexact" : "");
  feclearexcept(FE_ALL_EXCEPT);
}

int main(void) {
  volatile double one = 1.0, three = 3.0, m = -1.0, big = 1e308, tiny = 1e-308, z = 0.0;
  volatile float fone = 1.0f, fthree = 3.0f, fbig = 3e38f;
  for (int i = 0; i < 4; i++) {
    if (fesetround(modes[i]) != 0) printf("fesetround failed\n");
    printf("%s (fegetround matches %d)\n", names[i], fegetround() == modes[i]);
    feclearexcept(FE_ALL_EXCEPT);
    printf("  1/3 %a -1/3 %a 1f/3f %a\n", one / three, m / three, (double)(fone / fthree));
    flags("division");
    printf("  sqrt(2) %a sqrt(3) %a\n", sqrt(one * 2), sqrt(three));
    flags("sqrt");
    // Direction decides the overflow result: upward gives infinity for big * 10 but the largest
    // finite negative for -big * 10, and toward zero keeps both finite.
    printf("  big*10 %a -big*10 %a fbig*10 %a\n", big * 10, -big * 10, (double)(fbig * 10));
    flags("overflow");
    // The quotient, about 1e-318, is denormal and inexact, which is what raises underflow.
    printf("  tiny/1e10 %a\n", tiny / 1e10);
    flags("underflow");
    printf("  1/0 %a\n", one / z);
    flags("divbyzero");
    printf("  0/0 %a\n", z / z);
    flags("invalid");
    volatile double x = 2.5, y = -2.5, w = 1e10;
    // lrint follows the mode, so 2.5 gives 2 to nearest and 3 upward; the cast truncates to 2 in
    // every mode.
    printf("  lrint(2.5) %ld lrint(-2.5) %ld (int)2.5 %d\n", lrint(x), lrint(y), (int)x);
    flags("lrint");
    // 1e10 exceeds int, so VFP saturates to 2147483647 and raises invalid, not inexact.
    volatile int conv = (int)w;
    printf("  (int)1e10 %d\n", conv);
    flags("conversion");
    printf("  (float)(1/3) %a (float)0.1 %a\n", (double)(float)(one / three), (double)(float)(x / 25));
    flags("narrowing");
  }
  fesetround(FE_TONEAREST);
  return 0;
}
