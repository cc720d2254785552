// The vector primitives the picture loops' kernels are written in, once per
// width: lanes128 on SSE2 vectors, lanes256 on AVX2 ones (HX_WIDE, built
// where WideVectors.h says). A kernel written in these names is compiled
// for each width by including its file once inside a namespace that uses
// one of them (PngFilterLanes.inc, ReliefLanes.inc). I is a vector of
// integers, F one of floats; the byte, 16-bit and 32-bit operations say so
// in their names, the 64-bit one too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/output/WideVectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace host::output::lanes128 {

using I = __m128i;
using F = __m128;
constexpr size_t kBytes = 16;

inline I Load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline F Load(const float* p) { return _mm_loadu_ps(p); }
inline void Store(unsigned char* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline I ZeroI() { return _mm_setzero_si128(); }
inline F ZeroF() { return _mm_setzero_ps(); }
inline I SetBytes(char v) { return _mm_set1_epi8(v); }
inline I SetInts(int32_t v) { return _mm_set1_epi32(v); }
inline F SetF(float v) { return _mm_set1_ps(v); }
inline I And(I a, I b) { return _mm_and_si128(a, b); }
inline I Or(I a, I b) { return _mm_or_si128(a, b); }
inline I Xor(I a, I b) { return _mm_xor_si128(a, b); }
// mask ? a : b, bit by bit.
inline I Select(I mask, I a, I b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
inline I SubBytes(I a, I b) { return _mm_sub_epi8(a, b); }
inline I AverageBytes(I a, I b) { return _mm_avg_epu8(a, b); }
inline I MinBytes(I a, I b) { return _mm_min_epu8(a, b); }
// The sums of each eight bytes, in 64-bit lanes.
inline I SumOfBytes(I v) { return _mm_sad_epu8(v, _mm_setzero_si128()); }
inline I Add64(I a, I b) { return _mm_add_epi64(a, b); }
// Bytes widened to 16 bits: the low and high eight of each 128 bits.
inline I LowWords(I v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline I HighWords(I v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
inline I PackWords(I low, I high) { return _mm_packus_epi16(low, high); }
inline I AddWords(I a, I b) { return _mm_add_epi16(a, b); }
inline I SubWords(I a, I b) { return _mm_sub_epi16(a, b); }
inline I AbsWords(I v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
inline I GreaterWords(I a, I b) { return _mm_cmpgt_epi16(a, b); }
inline I EqualInts(I a, I b) { return _mm_cmpeq_epi32(a, b); }
// The 64-bit lanes added, as 32 bits.
inline unsigned Total(I sum) {
    return static_cast<unsigned>(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}
inline F AddF(F a, F b) { return _mm_add_ps(a, b); }
inline F SubF(F a, F b) { return _mm_sub_ps(a, b); }
inline F MulF(F a, F b) { return _mm_mul_ps(a, b); }
inline F DivF(F a, F b) { return _mm_div_ps(a, b); }
inline F MinF(F a, F b) { return _mm_min_ps(a, b); }
inline F MaxF(F a, F b) { return _mm_max_ps(a, b); }
inline F AndF(F a, F b) { return _mm_and_ps(a, b); }
inline I AsInts(F v) { return _mm_castps_si128(v); }
inline F AsFloats(I v) { return _mm_castsi128_ps(v); }
inline I Truncate(F v) { return _mm_cvttps_epi32(v); }

}  // namespace host::output::lanes128
#endif

#if HX_WIDE_VECTORS
#include <immintrin.h>

namespace host::output::lanes256 {

using I = __m256i;
using F = __m256;
constexpr size_t kBytes = 32;

HX_WIDE inline I Load(const unsigned char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
HX_WIDE inline F Load(const float* p) { return _mm256_loadu_ps(p); }
HX_WIDE inline void Store(unsigned char* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
HX_WIDE inline I ZeroI() { return _mm256_setzero_si256(); }
HX_WIDE inline F ZeroF() { return _mm256_setzero_ps(); }
HX_WIDE inline I SetBytes(char v) { return _mm256_set1_epi8(v); }
HX_WIDE inline I SetInts(int32_t v) { return _mm256_set1_epi32(v); }
HX_WIDE inline F SetF(float v) { return _mm256_set1_ps(v); }
HX_WIDE inline I And(I a, I b) { return _mm256_and_si256(a, b); }
HX_WIDE inline I Or(I a, I b) { return _mm256_or_si256(a, b); }
HX_WIDE inline I Xor(I a, I b) { return _mm256_xor_si256(a, b); }
// By bytes, which is by bits where each mask lane is all ones or all zeros.
HX_WIDE inline I Select(I mask, I a, I b) { return _mm256_blendv_epi8(b, a, mask); }
HX_WIDE inline I SubBytes(I a, I b) { return _mm256_sub_epi8(a, b); }
HX_WIDE inline I AverageBytes(I a, I b) { return _mm256_avg_epu8(a, b); }
HX_WIDE inline I MinBytes(I a, I b) { return _mm256_min_epu8(a, b); }
HX_WIDE inline I SumOfBytes(I v) { return _mm256_sad_epu8(v, _mm256_setzero_si256()); }
HX_WIDE inline I Add64(I a, I b) { return _mm256_add_epi64(a, b); }
HX_WIDE inline I LowWords(I v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
HX_WIDE inline I HighWords(I v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
HX_WIDE inline I PackWords(I low, I high) { return _mm256_packus_epi16(low, high); }
HX_WIDE inline I AddWords(I a, I b) { return _mm256_add_epi16(a, b); }
HX_WIDE inline I SubWords(I a, I b) { return _mm256_sub_epi16(a, b); }
HX_WIDE inline I AbsWords(I v) { return _mm256_abs_epi16(v); }
HX_WIDE inline I GreaterWords(I a, I b) { return _mm256_cmpgt_epi16(a, b); }
HX_WIDE inline I EqualInts(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
// The two halves added, then as the 128-bit Total.
HX_WIDE inline unsigned Total(I sum) {
    return lanes128::Total(_mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)));
}
HX_WIDE inline F AddF(F a, F b) { return _mm256_add_ps(a, b); }
HX_WIDE inline F SubF(F a, F b) { return _mm256_sub_ps(a, b); }
HX_WIDE inline F MulF(F a, F b) { return _mm256_mul_ps(a, b); }
HX_WIDE inline F DivF(F a, F b) { return _mm256_div_ps(a, b); }
HX_WIDE inline F MinF(F a, F b) { return _mm256_min_ps(a, b); }
HX_WIDE inline F MaxF(F a, F b) { return _mm256_max_ps(a, b); }
HX_WIDE inline F AndF(F a, F b) { return _mm256_and_ps(a, b); }
HX_WIDE inline I AsInts(F v) { return _mm256_castps_si256(v); }
HX_WIDE inline F AsFloats(I v) { return _mm256_castsi256_ps(v); }
HX_WIDE inline I Truncate(F v) { return _mm256_cvttps_epi32(v); }

}  // namespace host::output::lanes256
#endif
