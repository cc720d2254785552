// Wine's math.h completed as Microsoft's is: the C99 functions ucrtbase
// exports but Wine's header omits, the long double functions Microsoft's
// header defines inline (long double is double there), and the
// classification functions as C++ functions rather than macros.
#pragma once
#include_next <math.h>
#ifdef __cplusplus
#undef fpclassify
#undef signbit
#undef isinf
#undef isnan
#undef isnormal
#undef isfinite

extern "C" {
// float_t and double_t are the same types as float and double here, so using them adds no
// precision to an intermediate result.
typedef float float_t;
typedef double double_t;

_ACRTIMP double __cdecl erfc(double);
_ACRTIMP float __cdecl erfcf(float);
_ACRTIMP double __cdecl fma(double, double, double);
_ACRTIMP float __cdecl fmaf(float, float, float);
_ACRTIMP double __cdecl nan(const char*);
_ACRTIMP float __cdecl nanf(const char*);
// The target stays long double in both forms, so nexttowardf steps a float toward a value that a
// float might not hold exactly.
_ACRTIMP double __cdecl nexttoward(double, long double);
_ACRTIMP float __cdecl nexttowardf(float, long double);

// Exported by ucrtbase in their long double forms.
#define HX_LONG_DOUBLE_EXPORTED(name, arguments) _ACRTIMP long double __cdecl name arguments;
// The argument list is passed with its own parentheses, which keeps its commas inside one macro
// argument. The fdiml line, for example, becomes _ACRTIMP long double __cdecl fdiml(long double,
// long double);
HX_LONG_DOUBLE_EXPORTED(acoshl, (long double))
HX_LONG_DOUBLE_EXPORTED(asinhl, (long double))
HX_LONG_DOUBLE_EXPORTED(atanhl, (long double))
HX_LONG_DOUBLE_EXPORTED(cbrtl, (long double))
HX_LONG_DOUBLE_EXPORTED(copysignl, (long double, long double))
HX_LONG_DOUBLE_EXPORTED(erfcl, (long double))
HX_LONG_DOUBLE_EXPORTED(erfl, (long double))
HX_LONG_DOUBLE_EXPORTED(exp2l, (long double))
HX_LONG_DOUBLE_EXPORTED(expm1l, (long double))
HX_LONG_DOUBLE_EXPORTED(fdiml, (long double, long double))
HX_LONG_DOUBLE_EXPORTED(fmal, (long double, long double, long double))
HX_LONG_DOUBLE_EXPORTED(fmaxl, (long double, long double))
HX_LONG_DOUBLE_EXPORTED(fminl, (long double, long double))
HX_LONG_DOUBLE_EXPORTED(lgammal, (long double))
HX_LONG_DOUBLE_EXPORTED(log1pl, (long double))
HX_LONG_DOUBLE_EXPORTED(log2l, (long double))
HX_LONG_DOUBLE_EXPORTED(logbl, (long double))
HX_LONG_DOUBLE_EXPORTED(nanl, (const char*))
HX_LONG_DOUBLE_EXPORTED(nearbyintl, (long double))
HX_LONG_DOUBLE_EXPORTED(nextafterl, (long double, long double))
HX_LONG_DOUBLE_EXPORTED(nexttowardl, (long double, long double))
HX_LONG_DOUBLE_EXPORTED(remainderl, (long double, long double))
HX_LONG_DOUBLE_EXPORTED(remquol, (long double, long double, int*))
HX_LONG_DOUBLE_EXPORTED(rintl, (long double))
HX_LONG_DOUBLE_EXPORTED(roundl, (long double))
HX_LONG_DOUBLE_EXPORTED(scalblnl, (long double, long))
HX_LONG_DOUBLE_EXPORTED(scalbnl, (long double, int))
HX_LONG_DOUBLE_EXPORTED(tgammal, (long double))
HX_LONG_DOUBLE_EXPORTED(truncl, (long double))
#undef HX_LONG_DOUBLE_EXPORTED
_ACRTIMP int __cdecl ilogbl(long double);
// Written out, like ilogbl above, because the macro fixes the return type at long double and these
// return integers.
_ACRTIMP long long __cdecl llrintl(long double);
_ACRTIMP long long __cdecl llroundl(long double);
_ACRTIMP long __cdecl lrintl(long double);
_ACRTIMP long __cdecl lroundl(long double);

// Inline over the double forms, as Microsoft's header has them.
#define HX_LONG_DOUBLE_1(name, base) \
  inline long double __cdecl name(long double x) { return base(static_cast<double>(x)); }
// The casts lose nothing, since long double has the format of double in this ABI. They also make
// the call pick the double function: a long double overload of the base name, if one were visible,
// could lead straight back here.
#define HX_LONG_DOUBLE_2(name, base) \
  inline long double __cdecl name(long double x, long double y) { \
    return base(static_cast<double>(x), static_cast<double>(y)); \
  }
HX_LONG_DOUBLE_1(acosl, acos)
HX_LONG_DOUBLE_1(asinl, asin)
HX_LONG_DOUBLE_1(atanl, atan)
HX_LONG_DOUBLE_2(atan2l, atan2)
HX_LONG_DOUBLE_1(ceill, ceil)
HX_LONG_DOUBLE_1(coshl, cosh)
HX_LONG_DOUBLE_1(cosl, cos)
HX_LONG_DOUBLE_1(expl, exp)
HX_LONG_DOUBLE_1(fabsl, fabs)
HX_LONG_DOUBLE_1(floorl, floor)
HX_LONG_DOUBLE_2(fmodl, fmod)
HX_LONG_DOUBLE_2(hypotl, _hypot)
HX_LONG_DOUBLE_1(log10l, log10)
HX_LONG_DOUBLE_1(logl, log)
HX_LONG_DOUBLE_2(powl, pow)
HX_LONG_DOUBLE_1(sinhl, sinh)
HX_LONG_DOUBLE_1(sinl, sin)
HX_LONG_DOUBLE_1(sqrtl, sqrt)
HX_LONG_DOUBLE_1(tanhl, tanh)
HX_LONG_DOUBLE_1(tanl, tan)
#undef HX_LONG_DOUBLE_1
#undef HX_LONG_DOUBLE_2
inline long double __cdecl frexpl(long double x, int* exponent) { return frexp(static_cast<double>(x), exponent); }
// The exponent is an int, which the two-argument macro would turn into a long double, so this one
// is written out.
inline long double __cdecl ldexpl(long double x, int exponent) { return ldexp(static_cast<double>(x), exponent); }
// modf stores through a double*, and a long double* is a different type even where the sizes
// agree, so a local takes the whole part first. For x = -3.75 the function stores -3.0 and returns
// -0.75; both parts keep the sign of x.
inline long double __cdecl modfl(long double x, long double* whole) {
  double part;
  const double rest = modf(static_cast<double>(x), &part);
  *whole = part;
  return rest;
}
}

extern "C++" {
// Integers are classified as the double they convert to.
template <class T>
using hx_float_of = decltype(static_cast<T>(0) + 0.0f);
// Adding 0.0f leaves float, double and long double as they are and turns an integer type into
// float. Keeping the width matters: 1e-40f is subnormal as a float but would be normal as a
// double.
template <class T>
inline int fpclassify(T x) noexcept {
  // The builtin returns one of its first five arguments, which it expects in this order: NaN,
  // infinite, normal, subnormal, zero.
  return __builtin_fpclassify(FP_NAN, FP_INFINITE, FP_NORMAL, FP_SUBNORMAL, FP_ZERO,
                              static_cast<hx_float_of<T>>(x));
}
// Reads the sign itself rather than comparing with zero, so -0.0 gives true although -0.0 < 0 is
// false.
template <class T>
inline bool signbit(T x) noexcept { return __builtin_signbit(static_cast<hx_float_of<T>>(x)); }
// True for both infinities; the bool result does not tell them apart.
template <class T>
inline bool isinf(T x) noexcept { return __builtin_isinf(static_cast<hx_float_of<T>>(x)); }
template <class T>
inline bool isnan(T x) noexcept { return __builtin_isnan(static_cast<hx_float_of<T>>(x)); }
// False for zero and subnormals as well as for infinities and NaN, so it is not the same test as
// isfinite.
template <class T>
inline bool isnormal(T x) noexcept { return __builtin_isnormal(static_cast<hx_float_of<T>>(x)); }
template <class T>
inline bool isfinite(T x) noexcept { return __builtin_isfinite(static_cast<hx_float_of<T>>(x)); }
// Common is the wider of the two floating types, so a float and a double are compared as doubles.
// An int beside a double is cast directly to double, without a step through float. A NaN operand
// makes the ordered comparisons false without raising the invalid flag that the plain < and >
// operators would raise.
#define HX_COMPARISON(name)                                  \
  template <class T, class U>                                \
  inline bool name(T x, U y) noexcept {                      \
    using Common = decltype(hx_float_of<T>(0) + hx_float_of<U>(0)); \
    return __builtin_##name(static_cast<Common>(x), static_cast<Common>(y)); \
  }
// The name is pasted onto __builtin_, so it has to match a compiler builtin. isunordered is the
// one in this list that returns true when an operand is NaN.
HX_COMPARISON(isgreater)
HX_COMPARISON(isgreaterequal)
HX_COMPARISON(isless)
HX_COMPARISON(islessequal)
HX_COMPARISON(islessgreater)
HX_COMPARISON(isunordered)
#undef HX_COMPARISON
}
#endif
