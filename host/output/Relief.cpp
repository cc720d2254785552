#include "host/output/Relief.h"

#include <algorithm>
#include <cmath>

#include "host/output/HeightScan.h"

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

    float lo = 0.0f, hi = 1.0f;
    if (!options.absoluteRange) {
        if (view.ranged) {
            lo = view.lo;
            hi = view.hi;
        } else {
            const HeightScan scan = ScanHeights(view);
            lo = scan.lo;
            hi = scan.hi;
        }
    }
    flat_ = !(hi - lo > 1e-9f);
    lo_ = lo;
    toStep_ = flat_ ? 0.0f : kSteps / (hi - lo);
    if (!grey_) {
        ramp_.resize(3 * (kSteps + 1));
        for (int i = 0; i <= kSteps; ++i)
            RampColour(static_cast<float>(i) / kSteps, ramp_[3 * i], ramp_[3 * i + 1], ramp_[3 * i + 2]);
    }
}

void ReliefShader::Row(int32_t r, unsigned char* pixel) const {
    const int32_t w = view_.width;
    const int32_t h = view_.height;
    // File row r is heightfield row h - 1 - r; north is the next heightfield
    // row (larger y), south the previous one.
    const float* row = view_.NorthUpRow(r);
    const float* north = view_.NorthUpRow(std::max(r - 1, 0));
    const float* south = view_.NorthUpRow(std::min(r + 1, h - 1));
    const float dyStep = static_cast<float>(std::min(r + 1, h - 1) - std::max(r - 1, 0)) * stepY_;
    for (int32_t c = 0; c < w; ++c) {
        const int32_t west = c > 0 ? c - 1 : 0;
        const int32_t east = c + 1 < w ? c + 1 : w - 1;
        const float dxStep = static_cast<float>(east - west) * stepX_;
        // Height gradient in metres per metre, eastwards and northwards.
        float gx = dxStep > 0.0f ? Finite((row[east] - row[west]) * zScale_) / dxStep : 0.0f;
        float gy = dyStep > 0.0f ? Finite((north[c] - south[c]) * zScale_) / dyStep : 0.0f;
        if (!std::isfinite(gx)) gx = 0.0f;
        if (!std::isfinite(gy)) gy = 0.0f;
        // Lambert shading: the surface normal (-gx, -gy, 1), normalised,
        // against the light.
        float inv = 1.0f / std::sqrt(gx * gx + gy * gy + 1.0f);
        float lambert = std::max(0.0f, (-gx * lx_ - gy * ly_ + lz_) * inv);
        if (grey_) {
            *pixel++ = static_cast<unsigned char>(std::min(lambert, 1.0f) * 255.0f + 0.5f);
            continue;
        }
        int step = kSteps / 2;
        float v = row[c];
        if (!flat_) {
            float f = std::isfinite(v) ? (v - lo_) * toStep_ + 0.5f : 0.0f;
            step = f <= 0.0f ? 0 : f >= kSteps ? kSteps : static_cast<int>(f);
        }
        // Flat ground keeps its colour; slopes towards the light get
        // brighter, slopes away darker, never black.
        float shade = 0.4f + 0.6f * std::min(lambert / lz_, 1.4f);
        const float* colour = &ramp_[3 * static_cast<size_t>(step)];
        for (int k = 0; k < 3; ++k)
            *pixel++ = static_cast<unsigned char>(std::min(colour[k] * shade, 255.0f) + 0.5f);
    }
}

}  // namespace host::output
