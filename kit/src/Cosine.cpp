// The out-of-line parts of the kit's cosine: the exact reduction of large
// arguments and the vector forms of CosFast (two or four doubles a vector).
#include "kit/Cosine.h"

#include "kit/Processor.h"

#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define HX_COSINE_SSE2 1
#include <emmintrin.h>
// Where the compiler can build single functions for a wider instruction set
// and the processor is asked at run time, four doubles a vector with AVX2.
#if defined(__GNUC__) && !defined(_WIN32) && (defined(__x86_64__) || defined(__i386__))
#define HX_COSINE_AVX2 1
#include <immintrin.h>
#endif
#endif

namespace hxkit {

namespace {

using namespace cosine_detail;

// The first 256 bits of 2/pi, most significant first: word w holds the bits
// of weight 2^-(32w + 1) down to 2^-(32w + 32).
constexpr uint32_t kTwoOverPi[8] = {
    0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0,
    0xDB629599, 0x3C439041, 0xFE5163AB, 0xDEBBC561,
};

// 2^e as a double, for -1022 <= e <= 1023.
double PowerOfTwo(int e) {
    const uint64_t bits = static_cast<uint64_t>(e + 1023) << 52;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

}  // namespace

// Payne-Hanek reduction for |x| >= 2^27. With x = mx * 2^ex (mx the 24-bit
// significand), x * 2/pi modulo 4 only depends on the bits of 2/pi from
// weight 2^-(ex - 1) on, because the earlier ones give multiples of 4. A
// 128-bit window of them times mx gives x * 2/pi modulo 4 as a fixed-point
// number with 126 fraction bits, exact up to 2^-102; the nearest odd integer
// n (1 or 3) is taken off and the remainder, scaled by pi/2, is s.
float CosSlow(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7FFFFFFFu;
    if (bits >= 0x7F800000u) return std::numeric_limits<float>::quiet_NaN();
    float a;
    std::memcpy(&a, &bits, sizeof a);
    if (a < kFastLimit) return CosFast(x);

    const uint32_t mx = (bits & 0x007FFFFFu) | 0x00800000u;
    const int ex = static_cast<int>(bits >> 23) - 150;  // at least 4 here
    const int first = ex - 1;                           // weight of the window's top bit
    const int word = (first - 1) / 32;
    const int shift = (first - 1) % 32;
    uint32_t w[4];
    for (int j = 0; j < 4; ++j) {
        const uint32_t hi = kTwoOverPi[word + j];
        const uint32_t lo = kTwoOverPi[word + j + 1];
        w[j] = shift == 0 ? hi : (hi << shift) | (lo >> (32 - shift));
    }

    // The low 128 bits of mx * window, most significant word first.
    uint32_t r[4];
    uint64_t carry = 0;
    for (int j = 3; j >= 0; --j) {
        carry += static_cast<uint64_t>(mx) * w[j];
        r[j] = static_cast<uint32_t>(carry);
        carry >>= 32;
    }
    // The top two bits are x * 2/pi modulo 4 rounded down: n = 1 below 2,
    // else 3. Subtracting n leaves a signed remainder in [-1, 1).
    const bool nIsOne = (r[0] >> 31) == 0;
    r[0] -= (nIsOne ? 1u : 3u) << 30;
    uint64_t hi = (static_cast<uint64_t>(r[0]) << 32) | r[1];
    uint64_t lo = (static_cast<uint64_t>(r[2]) << 32) | r[3];
    const bool negative = (hi >> 63) != 0;
    if (negative) {  // 128-bit negation
        hi = ~hi;
        lo = ~lo + 1;
        if (lo == 0) ++hi;
    }
    // Normalise so that the top bit of hi is set; the remainder is never
    // zero for a float argument, but a zero would stop the loop early.
    int scale = 0;
    while ((hi >> 63) == 0 && scale < 128) {
        hi = (hi << 1) | (lo >> 63);
        lo <<= 1;
        ++scale;
    }
    // The top 62 bits of hi as a double (two exact 31-bit pieces, one
    // rounding); hi * 2^64 / 2^(126 + scale) is |remainder|.
    const double top = static_cast<double>(static_cast<int32_t>(hi >> 33)) * 0x1p31 +
                       static_cast<double>(static_cast<int32_t>((hi >> 2) & 0x7FFFFFFFu));
    double s = top * PowerOfTwo(-60 - scale) * 0x1.921fb54442d18p+0;
    if (negative) s = -s;
    // n = 1 is m = 0 (even), n = 3 is m = 1 (odd).
    return SignedResult(SinPolynomial(s), nIsOne);
}

#if defined(HX_COSINE_SSE2)

namespace {

// The primitives on two doubles (SSE2).
namespace pair {
using D = __m128d;
inline D Set1(double v) { return _mm_set1_pd(v); }
inline D Add(D a, D b) { return _mm_add_pd(a, b); }
inline D Sub(D a, D b) { return _mm_sub_pd(a, b); }
inline D Mul(D a, D b) { return _mm_mul_pd(a, b); }
// Flips the sign of r where y's low bit is clear: (~y & 1) << 63.
inline D FlipWhereEven(D r, D y) {
    const __m128i even = _mm_andnot_si128(_mm_castpd_si128(y), _mm_set_epi32(0, 1, 0, 1));
    return _mm_xor_pd(r, _mm_castsi128_pd(_mm_slli_epi64(even, 63)));
}
inline __m128 Four(__m128 a);
#define HX_COSINE_LANES
#include "CosineLanes.inc"
#undef HX_COSINE_LANES
// The low two floats through one CosLanes, the high two through another.
inline __m128 Four(__m128 a) {
    const __m128 low = _mm_cvtpd_ps(CosLanes(_mm_cvtps_pd(a)));
    const __m128 high = _mm_cvtpd_ps(CosLanes(_mm_cvtps_pd(_mm_movehl_ps(a, a))));
    return _mm_movelh_ps(low, high);
}
}  // namespace pair

#if defined(HX_COSINE_AVX2)

// The primitives on four doubles (AVX2).
namespace quad {
#define HX_COSINE_LANES __attribute__((target("avx2")))
using D = __m256d;
HX_COSINE_LANES inline D Set1(double v) { return _mm256_set1_pd(v); }
HX_COSINE_LANES inline D Add(D a, D b) { return _mm256_add_pd(a, b); }
HX_COSINE_LANES inline D Sub(D a, D b) { return _mm256_sub_pd(a, b); }
HX_COSINE_LANES inline D Mul(D a, D b) { return _mm256_mul_pd(a, b); }
HX_COSINE_LANES inline D FlipWhereEven(D r, D y) {
    const __m256i even = _mm256_andnot_si256(_mm256_castpd_si256(y), _mm256_set1_epi64x(1));
    return _mm256_xor_pd(r, _mm256_castsi256_pd(_mm256_slli_epi64(even, 63)));
}
HX_COSINE_LANES inline __m128 Four(__m128 a);
#include "CosineLanes.inc"
HX_COSINE_LANES inline __m128 Four(__m128 a) { return _mm256_cvtpd_ps(CosLanes(_mm256_cvtps_pd(a))); }
#undef HX_COSINE_LANES
}  // namespace quad

#endif

}  // namespace

namespace cosine_detail {

void CosArrayPortable(const float* in, float* out, int32_t count) { pair::CosArrayLanes(in, out, count); }

}  // namespace cosine_detail

void CosArray(const float* in, float* out, int32_t count) {
#if defined(HX_COSINE_AVX2)
    if (ProcessorHasAvx2()) {
        quad::CosArrayLanes(in, out, count);
        return;
    }
#endif
    cosine_detail::CosArrayPortable(in, out, count);
}

#else

void cosine_detail::CosArrayPortable(const float* in, float* out, int32_t count) {
    for (int32_t i = 0; i < count; ++i) out[i] = Cos(in[i]);
}

void CosArray(const float* in, float* out, int32_t count) { cosine_detail::CosArrayPortable(in, out, count); }

#endif

}  // namespace hxkit
