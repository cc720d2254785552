// World Noise: gradient noise at world coordinates. Each octave places a
// random unit slope on every point of a square lattice (chosen by a hash of
// the lattice point and the seed) and blends the four slopes around a point
// with a smooth fade; octaves are summed with falling weights.
//
// A sample's world position is the kit's PixelToWorld, the same
// computation every world-coordinate device makes, so the heights of a
// point agree with those of the Simple World Effect's rings and with those
// of any tile of the same world.
#include "WorldNoise.h"

#include <cmath>

#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "kit/Heightfields.h"
#include "kit/ParallelLoop.h"

namespace worldnoise {

namespace {

// Sixteen unit slopes around the circle.
constexpr float kSlopes[16][2] = {
    {1.0f, 0.0f},           {0.9238795f, 0.3826834f},   {0.7071068f, 0.7071068f},   {0.3826834f, 0.9238795f},
    {0.0f, 1.0f},           {-0.3826834f, 0.9238795f},  {-0.7071068f, 0.7071068f},  {-0.9238795f, 0.3826834f},
    {-1.0f, 0.0f},          {-0.9238795f, -0.3826834f}, {-0.7071068f, -0.7071068f}, {-0.3826834f, -0.9238795f},
    {0.0f, -1.0f},          {0.3826834f, -0.9238795f},  {0.7071068f, -0.7071068f},  {0.9238795f, -0.3826834f},
};

uint32_t Hash(int64_t i, int64_t j, uint32_t seed) {
    uint64_t h = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(j) * 0xC2B2AE3D27D4EB4Full ^
                 (static_cast<uint64_t>(seed) << 32 | seed);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return static_cast<uint32_t>(h >> 32);
}

// 6t^5 - 15t^4 + 10t^3: no kink where lattice cells meet.
float Fade(float t) { return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f); }

// The slope of lattice point (i, j) times the offset (dx, dy) from it.
float Ramp(int64_t i, int64_t j, uint32_t seed, float dx, float dy) {
    const float* slope = kSlopes[Hash(i, j, seed) & 15u];
    return slope[0] * dx + slope[1] * dy;
}

// One octave at lattice coordinates (u, v): about -0.7 .. 0.7.
float Octave(float u, float v, uint32_t seed) {
    const float fu = std::floor(u), fv = std::floor(v);
    const int64_t i = static_cast<int64_t>(fu), j = static_cast<int64_t>(fv);
    const float du = u - fu, dv = v - fv;
    const float a = Ramp(i, j, seed, du, dv);
    const float b = Ramp(i + 1, j, seed, du - 1.0f, dv);
    const float c = Ramp(i, j + 1, seed, du, dv - 1.0f);
    const float d = Ramp(i + 1, j + 1, seed, du - 1.0f, dv - 1.0f);
    const float su = Fade(du), sv = Fade(dv);
    const float south = a + (b - a) * su;
    const float north = c + (d - c) * su;
    return south + (north - south) * sv;
}

}  // namespace

float NoiseAt(float x, float y, const Settings& settings) {
    float u = x / settings.scale, v = y / settings.scale;
    float weight = 1.0f, total = 0.0f, sum = 0.0f;
    for (int32_t k = 0; k < settings.octaves; ++k) {
        sum = sum + Octave(u, v, settings.seed + static_cast<uint32_t>(k)) * weight;
        total = total + weight;
        weight = weight * settings.persistence;
        // Twice as fine, and shifted by half a cell, so that the lattice
        // points of one octave are none of the next one's.
        u = u * 2.0f + 0.5f;
        v = v * 2.0f + 0.5f;
    }
    // An octave stays within 0.71 of 0 (half a cell's diagonal), and so
    // does the weighted mean of octaves: 0.5 + 0.66 of it fits in 0 .. 1.
    const float height = 0.5f + sum / total * 0.66f;
    return height < 0.0f ? 0.0f : height > 1.0f ? 1.0f : height;
}

}  // namespace worldnoise

WorldNoise::WorldNoise() : DeviceType("WNOI") {
    SetupPorts(0, 1, PacketHeightfield);
    // Each parameter gets a port of its own; the device keeps a copy of
    // the record.
    Parameter scale("Scale", 1000.0f, 1.0f, 100000.0f, 0);
    AddParameter(scale, 0);
    Parameter octaves("Octaves", int32_t{6}, int32_t{1}, int32_t{16}, 0);
    AddParameter(octaves, 0);
    Parameter persistence("Persistence", 0.5f, 0.0f, 1.0f, 0);
    AddParameter(persistence, 0);
    Parameter seed("Seed", int32_t{1}, int32_t{0}, int32_t{1000000}, 0);
    AddParameter(seed, 0);
}

const char* WorldNoise::GetDescription() { return "Gradient noise at world coordinates"; }

const char* WorldNoise::GetName() { return "World Noise"; }

bool WorldNoise::Compute(BuildContext* context) {
    HXPacket* packet = hxkit::CreateHeightfield(context);
    if (!packet) return false;
    HeightfieldPayload* field = packet->Heightfield();

    worldnoise::Settings settings;
    settings.scale = GetFloatParameter("Scale")->value.f;
    settings.octaves = GetIntParameter("Octaves")->value.i;
    settings.persistence = GetFloatParameter("Persistence")->value.f;
    settings.seed = static_cast<uint32_t>(GetIntParameter("Seed")->value.i);
    // Saved settings may hold any value: keep to the ranges the parameters
    // offer (a scale that is no number becomes the smallest).
    settings.octaves = settings.octaves < 1 ? 1 : settings.octaves > 16 ? 16 : settings.octaves;
    if (!(settings.scale >= 1.0f)) settings.scale = 1.0f;
    if (!(settings.persistence >= 0.0f)) settings.persistence = 0.0f;
    if (settings.persistence > 1.0f) settings.persistence = 1.0f;

    // Every sample on its own, from its world point (PixelToWorld only reads
    // the context): rows may go to several threads in any order.
    const int32_t width = field->width;
    float* samples = field->samples;
    hxkit::ParallelRows(
        field->height, width, int64_t{1} << 12, hxkit::ReportRow::After,
        [&](int64_t begin, int64_t end) {
            for (int64_t r = begin; r < end; ++r) {
                float* row = samples + r * width;
                for (int32_t c = 0; c < width; ++c) {
                    const Float2 at =
                        PixelToWorld(context, Float2{static_cast<float>(c), static_cast<float>(r)});
                    row[c] = worldnoise::NoiseAt(at.x, at.y, settings);
                }
            }
        },
        [&](int32_t r) { context->ReportProgress(this, r, field->height); });

    StoreData(packet, 0, context);
    return true;
}
