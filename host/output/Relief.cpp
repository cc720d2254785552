#include "host/output/Relief.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "host/output/HeightScan.h"
#include "host/output/VectorLanes.h"

namespace host::output {

namespace {

// Colour ramp by normalised height: water, shore, greens, brown hills, grey
// rock, snow.
struct Stop {
    float t;
    float r, g, b;
};
constexpr Stop kRamp[] = {
    {0.00f, 34, 66, 104},   {0.10f, 58, 104, 140},  {0.14f, 104, 146, 160},
    {0.17f, 206, 194, 150}, {0.22f, 124, 160, 84},  {0.45f, 70, 118, 60},
    {0.68f, 140, 122, 84},  {0.86f, 156, 146, 136}, {0.95f, 226, 226, 228},
    {1.00f, 248, 248, 250},
};

void RampColour(float t, float& r, float& g, float& b) {
    t = std::clamp(t, 0.0f, 1.0f);
    const Stop* lo = &kRamp[0];
    const Stop* hi = &kRamp[0];
    for (const Stop& stop : kRamp) {
        hi = &stop;
        if (stop.t >= t) break;
        lo = &stop;
    }
    float span = hi->t - lo->t;
    float f = span > 0.0f ? (t - lo->t) / span : 0.0f;
    r = lo->r + (hi->r - lo->r) * f;
    g = lo->g + (hi->g - lo->g) * f;
    b = lo->b + (hi->b - lo->b) * f;
}

float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

ReliefShader::ReliefShader(const HeightView& view, const Georeference& where, const ReliefOptions& options)
    : view_(view), grey_(options.grey) {
    // The light as a unit vector, worked out in double and rounded once, so
    // that every build gets the same three floats.
    const double kDegrees = 3.14159265358979323846 / 180.0;
    const double azimuth = options.azimuth * kDegrees;
    const double altitude = options.altitude * kDegrees;
    lx_ = static_cast<float>(std::sin(azimuth) * std::cos(altitude));
    ly_ = static_cast<float>(std::cos(azimuth) * std::cos(altitude));
    lz_ = static_cast<float>(std::sin(altitude));
    zScale_ = where.heightScale * options.exaggeration;
    stepX_ = static_cast<float>(where.SpacingX());
    stepY_ = static_cast<float>(where.SpacingY());
    wideZScale_ = static_cast<double>(where.heightScale) * static_cast<double>(options.exaggeration);
    wideStepX_ = where.SpacingX();
    wideStepY_ = where.SpacingY();

    float lo = 0.0f, hi = 1.0f;
    if (view.Ranged()) {
        lo = view.lo;
        hi = view.hi;
    } else {
        const HeightScan scan = ScanHeights(view);
        lo = scan.lo;
        hi = scan.hi;
    }
    // Single precision is enough while the steepest slope the heights can
    // make stays far from overflowing its square, and the spacings are
    // normal numbers; beyond (height scales of 1e18 and more, extents of
    // 1e-18 and less) each sample is shaded in double precision.
    const double rise = (static_cast<double>(hi) - static_cast<double>(lo)) * std::fabs(wideZScale_);
    const double run = std::min(wideStepX_, wideStepY_);
    narrow_ = std::isfinite(zScale_) && stepX_ >= FLT_MIN && stepY_ >= FLT_MIN && !(rise >= 1e37) &&
              !(rise >= 1e18 * run);
    if (options.absoluteRange) {
        lo = 0.0f;
        hi = 1.0f;
    }
    flat_ = !(hi - lo > 1e-9f);
    lo_ = lo;
    toStep_ = flat_ ? 0.0f : kSteps / (hi - lo);
    if (!grey_) {
        ramp_.resize(4 * (kSteps + 1));
        for (int i = 0; i <= kSteps; ++i)
            RampColour(static_cast<float>(i) / kSteps, ramp_[4 * i], ramp_[4 * i + 1], ramp_[4 * i + 2]);
    }
}

float ReliefShader::WideLambert(int32_t r, int32_t c) const {
    const int32_t w = view_.width;
    const int32_t h = view_.height;
    const int32_t west = std::max(c - 1, 0), east = std::min(c + 1, w - 1);
    const int32_t up = std::max(r - 1, 0), down = std::min(r + 1, h - 1);
    const float* row = view_.NorthUpRow(r);
    const double dx = (east - west) * wideStepX_, dy = (down - up) * wideStepY_;
    // Float heights, a float height scale and exaggeration and a float
    // extent keep these finite: at most 7e38 x 4e44 / 1e-49 or so.
    double gx = dx > 0.0 ? (static_cast<double>(row[east]) - row[west]) * wideZScale_ / dx : 0.0;
    double gy = dy > 0.0 ? (static_cast<double>(view_.NorthUpRow(up)[c]) - view_.NorthUpRow(down)[c]) * wideZScale_ / dy
                         : 0.0;
    gx = std::isfinite(gx) ? gx : 0.0;
    gy = std::isfinite(gy) ? gy : 0.0;
    // The normal (-gx, -gy, 1) divided by its largest part before it is
    // normalised, so that no square overflows.
    const double m = std::max({std::fabs(gx), std::fabs(gy), 1.0});
    const double nx = -gx / m, ny = -gy / m, nz = 1.0 / m;
    const double lambert = (nx * lx_ + ny * ly_ + nz * lz_) / std::sqrt(nx * nx + ny * ny + nz * nz);
    return static_cast<float>(std::max(0.0, lambert));
}

namespace {

#if defined(__SSE2__)
// Four pixels at a time (SSE2).
namespace lanes4 {
using namespace lanes128;
#define HX_RELIEF_LANES
#include "ReliefLanes.inc"
#undef HX_RELIEF_LANES
}  // namespace lanes4
#endif

#if HX_WIDE_VECTORS
// Eight pixels at a time (AVX2).
namespace lanes8 {
using namespace lanes256;
#define HX_RELIEF_LANES HX_WIDE
#include "ReliefLanes.inc"
#undef HX_RELIEF_LANES
}  // namespace lanes8

// Pixels k and k + 1 of eight: their colours (ramp entries `entries`) side
// by side, each times its own shade, as bytes in 32-bit lanes.
HX_WIDE inline __m256i WidePair(const float* ramp, const int32_t* entries, __m256 shades, int k) {
    const __m256 colour =
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(ramp + 4 * static_cast<size_t>(entries[k]))),
                             _mm_loadu_ps(ramp + 4 * static_cast<size_t>(entries[k + 1])), 1);
    const __m256 by = _mm256_permutevar8x32_ps(shades, _mm256_setr_epi32(k, k, k, k, k + 1, k + 1, k + 1, k + 1));
    return _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_min_ps(_mm256_mul_ps(colour, by), _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f)));
}

// The colours of pixels [0, 8k) of a run, eight at a time: as the 128-bit
// loop below, each pixel's colour one load of the ramp, two pixels to a
// vector; the bytes are put in their order and stored without passing the
// run's last pixel. Returns how many pixels it did.
HX_WIDE int32_t WideColours(const float* heights, const float* lambert, int32_t n, const float* ramp, float lo,
                            float toStep, bool flat, float lz, int32_t steps, unsigned char* pixel) {
    // After the packs the halves hold pixels 0 2 4 6 and 1 3 5 7, four
    // bytes each: put back in order, then each pixel's fourth byte dropped.
    const __m256i inOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i rgb = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                         0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i at;
        __m256 shades;
        lanes8::EntriesAndShades(heights + i, lambert + i, lo, toStep, flat, lz, steps, at, shades);
        alignas(32) int32_t entries[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(entries), at);
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(WidePair(ramp, entries, shades, 0), WidePair(ramp, entries, shades, 2)),
                                _mm256_packs_epi32(WidePair(ramp, entries, shades, 4), WidePair(ramp, entries, shades, 6)));
        const __m256i packed = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(bytes, inOrder), rgb);
        unsigned char* out = pixel + 3 * static_cast<size_t>(i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));  // 4 bytes written again next
        const __m128i upper = _mm256_extracti128_si256(packed, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), upper);
        const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(upper, 8));
        std::memcpy(out + 20, &last, 4);
    }
    return i;
}
#endif

}  // namespace

// The row loop, for vectors of 128 bits (kWide false) or 256 (true): the
// same steps on each pixel either way, compiled twice so that the compiler
// runs the plain loops on the wider vectors too.
struct ReliefRows {
    template <bool kWide>
    static HX_ALWAYS_INLINE void Shade(const ReliefShader& shader, int32_t r, unsigned char* pixel);
    static void Narrow(const ReliefShader& shader, int32_t r, unsigned char* pixel) { Shade<false>(shader, r, pixel); }
#if HX_WIDE_VECTORS
    static HX_WIDE void Wide(const ReliefShader& shader, int32_t r, unsigned char* pixel) { Shade<true>(shader, r, pixel); }
#endif
};

void ReliefShader::Row(int32_t r, unsigned char* pixel) const {
#if HX_WIDE_VECTORS
    if (UseWideVectors()) return ReliefRows::Wide(*this, r, pixel);
#endif
    ReliefRows::Narrow(*this, r, pixel);
}

template <bool kWide>
HX_ALWAYS_INLINE void ReliefRows::Shade(const ReliefShader& s, int32_t r, unsigned char* pixel) {
    const int32_t w = s.view_.width;
    const int32_t h = s.view_.height;
    // File row r is heightfield row h - 1 - r; north is the next heightfield
    // row (larger y), south the previous one.
    const float* row = s.view_.NorthUpRow(r);
    const float* north = s.view_.NorthUpRow(std::max(r - 1, 0));
    const float* south = s.view_.NorthUpRow(std::min(r + 1, h - 1));
    const float dyStep = static_cast<float>(std::min(r + 1, h - 1) - std::max(r - 1, 0)) * s.stepY_;
    const float lx = s.lx_, ly = s.ly_, lz = s.lz_, zScale = s.zScale_;

    // Lambert shading of one pixel from the heights west and east of it
    // (dxStep apart) and north and south: the gradient in metres per metre,
    // then the surface normal (-gx, -gy, 1), normalised, against the light.
    auto lambertOf = [&](float gx, float gy) {
        gx = std::isfinite(gx) ? gx : 0.0f;
        gy = std::isfinite(gy) ? gy : 0.0f;
        const float inv = 1.0f / std::sqrt(gx * gx + gy * gy + 1.0f);
        return std::max(0.0f, (-gx * lx - gy * ly + lz) * inv);
    };
    auto shadeAt = [&](float west, float east, float dxStep, int32_t c) {
        return lambertOf(dxStep > 0.0f ? Finite((east - west) * zScale) / dxStep : 0.0f,
                         dyStep > 0.0f ? Finite((north[c] - south[c]) * zScale) / dyStep : 0.0f);
    };

    // Pixels go in runs: first the shading of the run, where every pixel
    // inside the row takes the same steps (so the compiler can work on
    // several at once), then its colours.
    constexpr int32_t kRun = 256;
    float lambert[kRun];
    const float inside = 2.0f * s.stepX_;
    for (int32_t first = 0; first < w; first += kRun) {
        const int32_t n = std::min(kRun, w - first);
        const int32_t lo = std::max(first, int32_t{1}), hi = std::min(first + n, w - 1);
        if (!s.narrow_) {
            for (int32_t c = first; c < first + n; ++c) lambert[c - first] = s.WideLambert(r, c);
        } else if (inside > 0.0f && dyStep > 0.0f) {
            // shadeAt where both spacings are positive: the divisions not
            // under a condition, so the loop runs on vectors.
            for (int32_t c = lo; c < hi; ++c)
                lambert[c - first] = lambertOf(Finite((row[c + 1] - row[c - 1]) * zScale) / inside,
                                               Finite((north[c] - south[c]) * zScale) / dyStep);
        } else {
            for (int32_t c = lo; c < hi; ++c) lambert[c - first] = shadeAt(row[c - 1], row[c + 1], inside, c);
        }
        // The row's ends look one sample inwards only.
        if (s.narrow_ && first == 0)
            lambert[0] = shadeAt(row[0], row[std::min(1, w - 1)], static_cast<float>(std::min(1, w - 1)) * s.stepX_, 0);
        if (s.narrow_ && first + n == w && w > 1) lambert[w - 1 - first] = shadeAt(row[w - 2], row[w - 1], s.stepX_, w - 1);

        if (s.grey_) {
            for (int32_t i = 0; i < n; ++i)
                pixel[i] = static_cast<unsigned char>(std::min(lambert[i], 1.0f) * 255.0f + 0.5f);
            pixel += n;
            continue;
        }
        // Where on the ramp each pixel's height falls, and how much its
        // slope brightens or darkens the colour: flat ground keeps its
        // colour; slopes towards the light get brighter, slopes away darker,
        // never black. Each pixel's colour is three floats of the ramp, a
        // fourth beside them unused, so that one load fetches it.
        const float* heights = row + first;
        const float* ramp = s.ramp_.data();  // in a local, which the byte stores cannot alias
        int32_t i = 0;
#if HX_WIDE_VECTORS
        if constexpr (kWide) {
            i = WideColours(heights, lambert, n, ramp, s.lo_, s.toStep_, s.flat_, lz, ReliefShader::kSteps, pixel);
            pixel += 3 * static_cast<size_t>(i);
        }
#endif
#if defined(__SSE2__)
        // Four pixels at a time, the same operations in the same order.
        // Each pixel's four bytes are stored three bytes after the last
        // one's, the fourth overwritten by the next pixel; the row's last
        // pixel goes below, so nothing is written past the row.
        const int32_t vectorEnd = first + n == w ? n - 1 : n;
        const __m128 half = _mm_set1_ps(0.5f), white = _mm_set1_ps(255.0f);
        for (; i + 4 <= vectorEnd; i += 4) {
            __m128i steps;
            __m128 shades;
            lanes4::EntriesAndShades(heights + i, lambert + i, s.lo_, s.toStep_, s.flat_, lz, ReliefShader::kSteps,
                                     steps, shades);
            alignas(16) int32_t at[4];
            alignas(16) float by[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(at), steps);
            _mm_store_ps(by, shades);
            for (int k = 0; k < 4; ++k) {
                const __m128 colour = _mm_loadu_ps(ramp + 4 * static_cast<size_t>(at[k]));
                const __m128i bytes = _mm_cvttps_epi32(
                    _mm_add_ps(_mm_min_ps(_mm_mul_ps(colour, _mm_set1_ps(by[k])), white), half));
                const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), bytes);
                const int32_t word = _mm_cvtsi128_si32(packed);
                std::memcpy(pixel + 3 * k, &word, 4);
            }
            pixel += 12;
        }
#endif
        for (; i < n; ++i) {
            const float f = std::isfinite(heights[i]) ? (heights[i] - s.lo_) * s.toStep_ + 0.5f : 0.0f;
            const int32_t step = s.flat_ ? ReliefShader::kSteps / 2 : f <= 0.0f ? 0 : f >= ReliefShader::kSteps ? ReliefShader::kSteps : static_cast<int32_t>(f);
            const float shade = 0.4f + 0.6f * std::min(lambert[i] / lz, 1.4f);
            const float* colour = ramp + 4 * static_cast<size_t>(step);
            for (int k = 0; k < 3; ++k)
                *pixel++ = static_cast<unsigned char>(std::min(colour[k] * shade, 255.0f) + 0.5f);
        }
    }
}

}  // namespace host::output
