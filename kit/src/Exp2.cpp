#include "kit/src/Exp2.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace hxkit {
namespace {

// 2^k for a normal exponent k in [-1022, 1023], built from its bits.
double PowerOfTwo(int k) {
    const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

}  // namespace

double Exp2(double t) {
    if (t != t) return t;
    if (t >= 1024.0) return HUGE_VAL;
    if (t < -1080.0) return 0.0;
    // t = k + f with k an integer and |f| <= 1/2; floor and the subtraction
    // are exact.
    const double k = std::floor(t + 0.5);
    const double f = t - k;
    // 2^f = e^(f ln 2) by its Taylor series, Horner form in a fixed order.
    // |f ln 2| <= 0.347, so the terms past degree 13 are below 2^-60.
    const double y = f * 0.69314718055994530942;
    double p = 1.0 / 6227020800.0;           // 1/13!
    p = p * y + 1.0 / 479001600.0;           // 1/12!
    p = p * y + 1.0 / 39916800.0;            // 1/11!
    p = p * y + 1.0 / 3628800.0;             // 1/10!
    p = p * y + 1.0 / 362880.0;              // 1/9!
    p = p * y + 1.0 / 40320.0;               // 1/8!
    p = p * y + 1.0 / 5040.0;                // 1/7!
    p = p * y + 1.0 / 720.0;                 // 1/6!
    p = p * y + 1.0 / 120.0;                 // 1/5!
    p = p * y + 1.0 / 24.0;                  // 1/4!
    p = p * y + 1.0 / 6.0;                   // 1/3!
    p = p * y + 0.5;                         // 1/2!
    p = p * y + 1.0;                         // 1/1!
    const double fraction = p * y + 1.0;     // 1/0!
    // Scale by 2^k in two exact steps so that only the last one may round
    // (into the subnormal range).
    const int exponent = static_cast<int>(k);
    const int half = exponent / 2;
    return fraction * PowerOfTwo(half) * PowerOfTwo(exponent - half);
}

}  // namespace hxkit
