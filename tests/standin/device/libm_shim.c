// The stand-in libm.so: glibc's libm.so.6 (DT_NEEDED) plus what differs.
//
// long double is double on x86 Android, 80-bit x87 in glibc: every
// function with a long double argument or result is defined here over its
// double form (nexttoward and nexttowardf, whose second argument is long
// double, too). The classification helpers that old NDK <math.h> macros
// call answer FreeBSD's FP_ values (FP_INFINITE 1, FP_NAN 2, FP_NORMAL 4,
// FP_SUBNORMAL 8, FP_ZERO 16; glibc numbers them 1, 0, 4, 3, 2), and
// isinf answers 1 for either infinity (glibc: -1 for -inf).
//
// No <math.h> here: its long double prototypes would clash with these
// definitions. Each double function used is declared by its row; none of
// them is a name exported here.
#include <dlfcn.h>

#include "shim.h"

#define UNARY(f)                                     \
  extern double f(double);                           \
  double bn_##f##l(double x) BIONIC_EXPORT(f##l);    \
  double bn_##f##l(double x) { return f(x); }
#define BINARY(f)                                              \
  extern double f(double, double);                             \
  double bn_##f##l(double x, double y) BIONIC_EXPORT(f##l);    \
  double bn_##f##l(double x, double y) { return f(x, y); }
#define FORM(ret, name, params, call) \
  ret bn_##name params BIONIC_EXPORT(name); \
  ret bn_##name params { return call; }

UNARY(acos) UNARY(acosh) UNARY(asin) UNARY(asinh) UNARY(atan) UNARY(atanh)
UNARY(cbrt) UNARY(ceil) UNARY(cos) UNARY(cosh) UNARY(erf) UNARY(erfc)
UNARY(exp) UNARY(exp2) UNARY(expm1) UNARY(fabs) UNARY(floor) UNARY(lgamma)
UNARY(log) UNARY(log10) UNARY(log1p) UNARY(log2) UNARY(logb) UNARY(nearbyint)
UNARY(rint) UNARY(round) UNARY(sin) UNARY(sinh) UNARY(sqrt) UNARY(tan)
UNARY(tanh) UNARY(tgamma) UNARY(trunc) UNARY(significand)
BINARY(atan2) BINARY(copysign) BINARY(fdim) BINARY(fmax) BINARY(fmin)
BINARY(fmod) BINARY(hypot) BINARY(nextafter) BINARY(pow) BINARY(remainder)

extern double fma(double, double, double);
extern double frexp(double, int*);
extern double ldexp(double, int);
extern double scalbn(double, int);
extern double scalbln(double, long);
extern int ilogb(double);
extern long lrint(double);
extern long lround(double);
extern long long llrint(double);
extern long long llround(double);
extern double modf(double, double*);
extern double nan(const char*);
extern double remquo(double, double, int*);
extern void sincos(double, double*, double*);
extern double lgamma_r(double, int*);

// glibc's nexttowardf (this library exports the name itself).
static float hostNexttowardf(float x, long double y) {
  static float (*host)(float, long double);
  if (!host) {
    void* libm = dlopen("libm.so.6", RTLD_LAZY | RTLD_NOLOAD);
    host = libm ? (float (*)(float, long double))dlsym(libm, "nexttowardf") : NULL;
    if (!host) shimFatal("stand-in libm: glibc's nexttowardf is not found");
  }
  return host(x, y);
}

FORM(double, fmal, (double x, double y, double z), fma(x, y, z))
FORM(double, frexpl, (double x, int* e), frexp(x, e))
FORM(double, ldexpl, (double x, int e), ldexp(x, e))
FORM(double, scalbnl, (double x, int e), scalbn(x, e))
FORM(double, scalblnl, (double x, long e), scalbln(x, e))
FORM(int, ilogbl, (double x), ilogb(x))
FORM(long, lrintl, (double x), lrint(x))
FORM(long, lroundl, (double x), lround(x))
FORM(long long, llrintl, (double x), llrint(x))
FORM(long long, llroundl, (double x), llround(x))
FORM(double, modfl, (double x, double* i), modf(x, i))
FORM(double, nanl, (const char* tag), nan(tag))
FORM(double, remquol, (double x, double y, int* q), remquo(x, y, q))
FORM(double, lgammal_r, (double x, int* sign), lgamma_r(x, sign))
FORM(double, nexttowardl, (double x, double y), nextafter(x, y))
FORM(double, nexttoward, (double x, double y), nextafter(x, y))
FORM(float, nexttowardf, (float x, double y), hostNexttowardf(x, (long double)y))

void bn_sincosl(double x, double* s, double* c) BIONIC_EXPORT(sincosl);
void bn_sincosl(double x, double* s, double* c) { sincos(x, s, c); }

// ------------------------------------------------------- classification
#define CLASSIFY(x) \
  __builtin_fpclassify(BIONIC_FP_NAN, BIONIC_FP_INFINITE, BIONIC_FP_NORMAL, BIONIC_FP_SUBNORMAL, BIONIC_FP_ZERO, x)

FORM(int, __fpclassify, (double x), CLASSIFY(x))
FORM(int, __fpclassifyd, (double x), CLASSIFY(x))
FORM(int, __fpclassifyf, (float x), CLASSIFY(x))
FORM(int, __fpclassifyl, (double x), CLASSIFY(x))
FORM(int, __isfinite, (double x), __builtin_isfinite(x))
FORM(int, __isfinitef, (float x), __builtin_isfinite(x))
FORM(int, __isfinitel, (double x), __builtin_isfinite(x))
FORM(int, __isnormal, (double x), __builtin_isnormal(x))
FORM(int, __isnormalf, (float x), __builtin_isnormal(x))
FORM(int, __isnormall, (double x), __builtin_isnormal(x))
FORM(int, __isinf, (double x), __builtin_isinf(x) != 0)
FORM(int, __isinff, (float x), __builtin_isinf(x) != 0)
FORM(int, __isinfl, (double x), __builtin_isinf(x) != 0)
FORM(int, isinf, (double x), __builtin_isinf(x) != 0)
FORM(int, isinff, (float x), __builtin_isinf(x) != 0)
FORM(int, isinfl, (double x), __builtin_isinf(x) != 0)
FORM(int, __isnanl, (double x), __builtin_isnan(x))
FORM(int, isnanl, (double x), __builtin_isnan(x))
FORM(int, finitel, (double x), __builtin_isfinite(x))
FORM(int, __signbitl, (double x), __builtin_signbit(x) != 0)
