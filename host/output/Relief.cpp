#include "host/output/Relief.h"

#include <algorithm>
#include <cmath>

#include "kit/ParallelLoop.h"

namespace host::output {

namespace {

// Rows of about 64 Ki samples: a block of work for the parallel loop.
int64_t RowsPerBlock(int32_t width) { return std::max<int64_t>(1, (int64_t{1} << 16) / std::max(width, 1)); }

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

// Blocks of rows are scanned on the threads HX_THREADS allows, each into a
// range of its own, and the ranges are joined after.
void HeightRange(const HeightView& view, float& lo, float& hi) {
    const int64_t rowsPerBlock = RowsPerBlock(view.width);
    std::vector<float> los(static_cast<size_t>((view.height + rowsPerBlock - 1) / rowsPerBlock), INFINITY);
    std::vector<float> his(los.size(), -INFINITY);
    hxkit::ParallelFor(view.height, rowsPerBlock, rowsPerBlock, [&](int64_t begin, int64_t end) {
        float l = INFINITY, h = -INFINITY;
        for (int64_t y = begin; y < end; ++y) {
            const float* row = view.NorthUpRow(static_cast<int32_t>(y));
            for (int32_t x = 0; x < view.width; ++x)
                if (std::isfinite(row[x])) {
                    l = std::min(l, row[x]);
                    h = std::max(h, row[x]);
                }
        }
        los[static_cast<size_t>(begin / rowsPerBlock)] = l;
        his[static_cast<size_t>(begin / rowsPerBlock)] = h;
    });
    lo = INFINITY;
    hi = -INFINITY;
    for (size_t b = 0; b < los.size(); ++b) {
        lo = std::min(lo, los[b]);
        hi = std::max(hi, his[b]);
    }
}

ReliefPixels ShadeRelief(const HeightView& view, const Georeference& where, const ReliefOptions& options) {
    const int32_t w = view.width;
    const int32_t h = view.height;
    ReliefPixels out;
    out.channels = options.grey ? 1 : 3;
    out.bytes.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(out.channels));

    // The light as a unit vector (x east, y north, z up).
    // Worked out in double and rounded once, so that every build gets the
    // same three floats.
    const double kDegrees = 3.14159265358979323846 / 180.0;
    const double azimuth = options.azimuth * kDegrees;
    const double altitude = options.altitude * kDegrees;
    const float lx = static_cast<float>(std::sin(azimuth) * std::cos(altitude));
    const float ly = static_cast<float>(std::cos(azimuth) * std::cos(altitude));
    const float lz = static_cast<float>(std::sin(altitude));
    // Metres of height per unit of sample, and per sample step along x, y.
    const float zScale = where.heightScale * options.exaggeration;
    const float stepX = static_cast<float>(where.SpacingX());
    const float stepY = static_cast<float>(where.SpacingY());

    float lo = 0.0f, hi = 1.0f;
    if (!options.absoluteRange) HeightRange(view, lo, hi);
    const bool flat = !(hi - lo > 1e-9f);
    constexpr int kSteps = 1024;
    std::vector<float> ramp;
    if (!options.grey) {
        ramp.resize(3 * (kSteps + 1));
        for (int i = 0; i <= kSteps; ++i)
            RampColour(static_cast<float>(i) / kSteps, ramp[3 * i], ramp[3 * i + 1], ramp[3 * i + 2]);
    }
    const float toStep = flat ? 0.0f : kSteps / (hi - lo);

    // Every pixel from its own neighbourhood: blocks of rows may be shaded
    // on several threads.
    const int64_t rowsPerBlock = RowsPerBlock(w);
    hxkit::ParallelFor(h, rowsPerBlock, rowsPerBlock, [&](int64_t firstRow, int64_t endRow) {
        unsigned char* pixel = out.bytes.data() + static_cast<size_t>(firstRow) * static_cast<size_t>(w) *
                                                      static_cast<size_t>(out.channels);
        for (int32_t r = static_cast<int32_t>(firstRow); r < endRow; ++r) {
            // File row r is heightfield row h - 1 - r; north is the next
            // heightfield row (larger y), south the previous one.
            const float* row = view.NorthUpRow(r);
            const float* north = view.NorthUpRow(std::max(r - 1, 0));
            const float* south = view.NorthUpRow(std::min(r + 1, h - 1));
            const float dyStep = static_cast<float>(std::min(r + 1, h - 1) - std::max(r - 1, 0)) * stepY;
            for (int32_t c = 0; c < w; ++c) {
                const int32_t west = c > 0 ? c - 1 : 0;
                const int32_t east = c + 1 < w ? c + 1 : w - 1;
                const float dxStep = static_cast<float>(east - west) * stepX;
                // Height gradient in metres per metre, eastwards and northwards.
                float gx = dxStep > 0.0f ? Finite((row[east] - row[west]) * zScale) / dxStep : 0.0f;
                float gy = dyStep > 0.0f ? Finite((north[c] - south[c]) * zScale) / dyStep : 0.0f;
                if (!std::isfinite(gx)) gx = 0.0f;
                if (!std::isfinite(gy)) gy = 0.0f;
                // Lambert shading: the surface normal (-gx, -gy, 1), normalised,
                // against the light.
                float inv = 1.0f / std::sqrt(gx * gx + gy * gy + 1.0f);
                float lambert = std::max(0.0f, (-gx * lx - gy * ly + lz) * inv);
                if (options.grey) {
                    *pixel++ = static_cast<unsigned char>(std::min(lambert, 1.0f) * 255.0f + 0.5f);
                    continue;
                }
                int step = kSteps / 2;
                float v = row[c];
                if (!flat) {
                    float f = std::isfinite(v) ? (v - lo) * toStep + 0.5f : 0.0f;
                    step = f <= 0.0f ? 0 : f >= kSteps ? kSteps : static_cast<int>(f);
                }
                // Flat ground keeps its colour; slopes towards the light get
                // brighter, slopes away darker, never black.
                float shade = 0.4f + 0.6f * std::min(lambert / lz, 1.4f);
                const float* colour = &ramp[3 * static_cast<size_t>(step)];
                for (int k = 0; k < 3; ++k)
                    *pixel++ = static_cast<unsigned char>(std::min(colour[k] * shade, 255.0f) + 0.5f);
            }
        }
    });
    return out;
}

}  // namespace host::output
