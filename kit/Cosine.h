// The kit's own single-precision cosine, for devices: a device that needs a
// cosine (or, shifted by a quarter turn, a sine) takes this one, so that its
// heights come out the same on every build.
//
// The C library's cosf gives different bits on different platforms, so a
// height map made with it on one system would not match the same map made on
// another. hxkit::Cos gives the same bits on every build: it uses only IEEE
// double-precision additions, subtractions and multiplications (with no
// fused multiply-add) and exact integer arithmetic, never the C library's
// transcendental functions or x87 arithmetic (std::fabs only clears the
// sign bit). Its result lies within one unit
// in the last place of the exact cosine for every finite float argument;
// NaN and the infinities give NaN.
//
// How it works, for |x| below 2^27: |x| = n * pi/2 + s with n odd, so that
// cos(x) = +-sin(s) with |s| <= pi/2. The reduction subtracts n * pi/2 in
// three double pieces whose first two products with n are exact (Cody-Waite),
// and sin(s) is a polynomial of degree 13 evaluated in double. Larger
// arguments are reduced exactly against a table of the bits of 2/pi
// (Payne-Hanek) in CosSlow.
//
// CosFast is the branch-free inline form of the first path; CosArray runs it
// four values at a time with SSE2 where the target has it (two vectors of
// two doubles), and with AVX2 in one vector of four doubles where the
// processor has it (asked at run time, on Linux builds). All perform the
// same operations in the same order as Cos, so every form gives the same
// bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace hxkit {

namespace cosine_detail {
// Arguments whose magnitude is below this take the inline path.
constexpr float kFastLimit = 0x1p27f;
constexpr double kInvPi = 0x1.45f306dc9c883p-2;  // 1/pi
// Adding and subtracting 1.5 * 2^52 rounds a double below 2^51 to an integer.
constexpr double kRoundBias = 0x1.8p52;
// pi/2 = kPio2Hi + kPio2Mid + kPio2Lo: the first two have 26 significant bits,
// so their products with an odd n below 2^27 are exact.
constexpr double kPio2Hi = 0x1.921fb5p+0;
constexpr double kPio2Mid = 0x1.110b46p-26;
constexpr double kPio2Lo = 0x1.1a62633145c07p-54;
// sin(s) / s as a polynomial in s^2 on |s| <= pi/2 (relative error < 2^-44).
constexpr double kSin0 = 0x1.ffffffffffe3cp-1;
constexpr double kSin1 = -0x1.5555555543c55p-3;
constexpr double kSin2 = 0x1.11111109f1330p-7;
constexpr double kSin3 = -0x1.a019fd49e134ap-13;
constexpr double kSin4 = 0x1.71dcf84eee5cbp-19;
constexpr double kSin5 = -0x1.ae0451282af09p-26;
constexpr double kSin6 = 0x1.52e607bbd5c8cp-33;

inline double SinPolynomial(double s) {
    // Estrin's scheme: shorter dependency chains than Horner's.
    const double z = s * s;
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const double p01 = kSin0 + kSin1 * z;
    const double p23 = kSin2 + kSin3 * z;
    const double p45 = kSin4 + kSin5 * z;
    const double q0 = p01 + p23 * z2;
    const double q1 = p45 + kSin6 * z2;
    return s * (q0 + q1 * z4);
}

// cos(x) = (-1)^(m+1) * sin(s) where |x| = (2m + 1) * pi/2 + s: flips the
// sign of r when m is even.
inline float SignedResult(double r, bool mEven) {
    uint64_t bits;
    std::memcpy(&bits, &r, sizeof bits);
    bits ^= static_cast<uint64_t>(mEven) << 63;
    std::memcpy(&r, &bits, sizeof bits);
    return static_cast<float>(r);
}
}  // namespace cosine_detail

// The cosine of x for |x| < 2^27 (other arguments give meaningless results);
// no branches, so loops over it can be vectorised.
inline float CosFast(float x) {
    using namespace cosine_detail;
    const double a = static_cast<double>(std::fabs(x));
    const double t = a * kInvPi - 0.5;
    const double y = t + kRoundBias;  // m sits in the low bits of y
    const double m = y - kRoundBias;
    const double n = m + m + 1.0;
    const double s = ((a - n * kPio2Hi) - n * kPio2Mid) - n * kPio2Lo;
    uint64_t ybits;
    std::memcpy(&ybits, &y, sizeof ybits);
    return SignedResult(SinPolynomial(s), (ybits & 1u) == 0);
}

// The cosine of any float; NaN for NaN and the infinities.
float CosSlow(float x);

// The cosine of x (radians), the same bits on every system and width: the
// fast path for small arguments, the reduced one beyond.
inline float Cos(float x) {
    if (std::fabs(x) < cosine_detail::kFastLimit) return CosFast(x);
    return CosSlow(x);
}

// out[i] = Cos(in[i]) for i in [0, count); in and out may be the same array.
void CosArray(const float* in, float* out, int32_t count);

namespace cosine_detail {
// CosArray without the run-time choice of AVX2: the form every build of the
// target has (SSE2 on x86, else one value at a time), for tests to hold the
// wider form against.
void CosArrayPortable(const float* in, float* out, int32_t count);
}  // namespace cosine_detail

}  // namespace hxkit
