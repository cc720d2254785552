#pragma once
#include <cstdint>

#include "kit/DeviceType.h"

// Gradient noise sampled at each sample's world position: octaves of a
// lattice of random slopes, each twice as fine as the one before. A height
// depends on the world point, the parameters and nothing else, so the same
// point gets the same height in any section, at any resolution and in any
// tile of a world built in parts.
class WorldNoise : public hxkit::DeviceType<WorldNoise, Generator> {
public:
    WorldNoise();
    const char* GetDescription() override;
    const char* GetName() override;
    bool Compute(BuildContext* context) override;
};
HX_ASSERT_SIZE(WorldNoise, 312, 188);

namespace worldnoise {

struct Settings {
    float scale = 1000.0f;      // world units between lattice points of the first octave
    int32_t octaves = 6;        // 1 to 16
    float persistence = 0.5f;   // each octave's weight, relative to the one before
    uint32_t seed = 1;
};

// The height at world point (x, y), about 0.5 on average and within 0 .. 1.
// Single precision, operation by operation, so every build gives the same
// bits.
float NoiseAt(float x, float y, const Settings& settings);

}  // namespace worldnoise
