// guest-configs: armhf-thumb armel-softfp armhf-neon
// Floating-point arithmetic and libm results, printed exactly (%a, %.17g and
// the bit patterns), including NaN and infinity results.
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

// These helpers copy bits with memcpy instead of converting values, so main can choose a NaN's
// sign and payload going in and the two show functions can print them coming out.
static uint32_t bitsf(float f) { uint32_t u; memcpy(&u, &f, 4); return u; }
static uint64_t bitsd(double d) { uint64_t u; memcpy(&u, &d, 8); return u; }
static float fbits(uint32_t u) { float f; memcpy(&f, &u, 4); return f; }
static double dbits(uint64_t u) { double d; memcpy(&d, &u, 8); return d; }

static void showd(const char* what, double d) {
  printf("%-22s %-26a %.17g %016llx\n", what, d, d, (unsigned long long)bitsd(d));
}
// Passing f to printf widens it to double, which quiets a signaling NaN, so the bit pattern is
// taken from f itself.
static void showf(const char* what, float f) {
  printf("%-22s %-18a %.9g %08x\n", what, (double)f, (double)f, (unsigned)bitsf(f));
}

int main(void) {
  // The volatile operands keep the arithmetic at run time instead of letting the compiler fold it.
  // tiny is below the smallest normal double, about 2.2e-308, so tiny / b has a denormal operand
  // and a denormal result.
  volatile double a = 1.0, b = 3.0, z = 0.0, inf = INFINITY, big = 1e308, tiny = 1e-310;
  volatile float fa = 1.0f, fb = 3.0f, fz = 0.0f, finf = INFINITY;
  // The top fraction bit tells the kinds apart: set in 0x7FF8000000000123, it makes a quiet NaN;
  // clear in 0x7FF0000000000456, with other fraction bits set, a signaling one.
  volatile double qnan = dbits(0x7FF8000000000123ull), snan = dbits(0x7FF0000000000456ull);
  volatile float fqnan = fbits(0x7FC00123), fsnan = fbits(0x7F800456), fnegq = fbits(0xFFC00789);

  showd("1/3", a / b);
  showd("1+3", a + b);
  showd("1-3", a - b);
  showd("1*3", a * b);
  showd("1/0", a / z);
  showd("-1/0", -a / z);
  showd("0/0", z / z);
  showd("inf-inf", inf - inf);
  showd("0*inf", z * inf);
  showd("big*10", big * 10);
  showd("tiny/3", tiny / b);
  showd("sqrt(2)", sqrt(a * 2));
  showd("sqrt(-1)", sqrt(-a));
  showd("fma-like a*b+a", a * b + a);
  showd("qnan+1", qnan + a);
  showd("1+qnan", a + qnan);
  showd("snan+1", snan + a);
  // VFP prefers the signaling operand in either position and quiets it, giving 7ff8000000000456
  // while default-NaN mode is off.
  showd("qnan+snan", qnan + snan);
  showd("-qnan", -qnan);
  showd("fabs(-qnan)", fabs(-qnan));
  showf("1f/3f", fa / fb);
  showf("0f/0f", fz / fz);
  showf("inf*0", finf * fz);
  showf("-(inf*0)", -(finf * fz));
  showf("qnan*1", fqnan * fa);
  showf("snan*1", fsnan * fa);
  showf("1*snan", fa * fsnan);
  // Of two quiet NaNs VFP returns the first operand, so this line and the next differ in sign and
  // payload.
  showf("-qnan+qnan", fnegq + fqnan);
  showf("qnan+-qnan", fqnan + fnegq);
  showf("sqrtf(-1)", sqrtf(-fa));
  showf("float(1/3)", (float)(a / b));
  showd("double(snan f)", (double)fsnan);
  // Narrowing drops the low 29 fraction bits, which hold the whole payload 0x456, so 7fc00000 is
  // left.
  showf("float(snan d)", (float)snan);
  showf("float(1e300)", (float)big);

  // libm over a few arguments.
  static const double args[] = {0.5, 1.0, 2.5, 10.0, -0.75, 1e-5, 100.0};
  for (unsigned i = 0; i < sizeof args / sizeof args[0]; i++) {
    volatile double x = args[i];
    printf("x=%a sin %a cos %a tan %a\n", x, sin(x), cos(x), tan(x));
    // fabs keeps log and pow within their domain for the argument -0.75.
    printf("    exp %a log %a pow %a atan2 %a\n", exp(x), log(fabs(x)), pow(fabs(x), 1.5), atan2(x, 0.3));
    printf("    floor %a ceil %a round %a fmod %a\n", floor(x), ceil(x), round(x), fmod(x, 0.7));
    printf("    sinf %a expf %a sqrtf %a\n", (double)sinf((float)x), (double)expf((float)x),
           (double)sqrtf((float)fabs(x)));
  }
  // Comparisons with NaN.
  printf("nan<1 %d nan>1 %d nan==nan %d nan!=nan %d isunordered %d\n", qnan < a, qnan > a, qnan == qnan,
         qnan != qnan, isunordered(qnan, a));
  printf("-0==0 %d copysign %a signbit(-0) %d\n", -z == z, copysign(1.0, -z), signbit(-z));
  // A loop that accumulates rounding error.
  volatile double acc = 0;
  for (int i = 1; i <= 1000; i++) acc += 1.0 / i;
  showd("harmonic(1000)", acc);
  volatile float facc = 0;
  for (int i = 1; i <= 1000; i++) facc += 1.0f / i;
  showf("harmonicf(1000)", facc);
  return 0;
}
