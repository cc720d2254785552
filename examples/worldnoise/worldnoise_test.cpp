// World Noise on its own, without a host: the heights of world points.
// (The stage that builds this project also builds it in the host program,
// whole and in tiles, and compares the two.)
#include <cmath>
#include <cstdio>
#include <string>

#include "WorldNoise.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        ++failures;
    }
}

using worldnoise::NoiseAt;
using worldnoise::Settings;

Settings With(int32_t octaves, float persistence = 0.5f, uint32_t seed = 1) {
    Settings s;
    s.scale = 100.0f;
    s.octaves = octaves;
    s.persistence = persistence;
    s.seed = seed;
    return s;
}

// Heights stay within 0 .. 1 around 0.5, change smoothly between
// neighbouring points and differ from seed to seed.
void HeightsOverAWorld() {
    for (int32_t octaves : {1, 4, 16}) {
        const Settings s = With(octaves);
        double sum = 0.0;
        float lowest = 1.0f, highest = 0.0f, biggestStep = 0.0f;
        int sameAsOtherSeed = 0, count = 0;
        for (int j = -200; j < 200; j += 3)
            for (int i = -200; i < 200; ++i) {
                const float x = static_cast<float>(i) * 1.7f, y = static_cast<float>(j) * 1.3f;
                const float h = NoiseAt(x, y, s);
                lowest = std::fmin(lowest, h);
                highest = std::fmax(highest, h);
                biggestStep = std::fmax(biggestStep, std::fabs(NoiseAt(x + 0.01f, y, s) - h));
                if (NoiseAt(x, y, With(octaves, 0.5f, 2)) == h) ++sameAsOtherSeed;
                sum += h;
                ++count;
            }
        const std::string what = std::to_string(octaves) + " octave(s)";
        Check(lowest >= 0.0f && highest <= 1.0f, what + ": heights within 0 .. 1");
        Check(highest - lowest > 0.3f, what + ": heights vary");
        Check(std::fabs(sum / count - 0.5) < 0.05, what + ": about 0.5 on average");
        Check(biggestStep < 0.01f, what + ": a hundredth of a metre changes a height a little");
        Check(sameAsOtherSeed < count / 100, what + ": another seed, other heights");
    }
}

// One octave is 0.5 on its lattice points; later octaves lie between them,
// so they add detail there too. Persistence 0 leaves the first octave alone.
void OctavesAddDetail() {
    int flatWithMore = 0;
    for (int i = -5; i <= 5; ++i)
        for (int j = -5; j <= 5; ++j) {
            const float x = static_cast<float>(i) * 100.0f, y = static_cast<float>(j) * 100.0f;
            Check(NoiseAt(x, y, With(1)) == 0.5f, "one octave is 0.5 on a lattice point");
            if (NoiseAt(x, y, With(3)) == 0.5f) ++flatWithMore;
            Check(NoiseAt(x + 37.0f, y + 11.0f, With(5, 0.0f)) == NoiseAt(x + 37.0f, y + 11.0f, With(1)),
                  "persistence 0: the first octave alone");
        }
    Check(flatWithMore < 5, "three octaves are not 0.5 on the first octave's lattice");
}

// Known bits, so that a change of the arithmetic shows (and 32-bit and
// 64-bit builds are held to the same values).
void KnownValues() {
    struct Case {
        float x, y;
        int32_t octaves;
        float expected;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 1, 0.5f},
        {12345.5f, -678.25f, 6, 0.37936312f},
        {-4096.0f, 4096.0f, 8, 0.506253362f},
    };
    for (const Case& c : cases) {
        const float got = NoiseAt(c.x, c.y, With(c.octaves));
        char text[96];
        std::snprintf(text, sizeof text, "NoiseAt(%g, %g), %d octaves = %.9g", c.x, c.y, c.octaves, got);
        Check(got == c.expected, text);
    }
}

}  // namespace

int main() {
    HeightsOverAWorld();
    OctavesAddDetail();
    KnownValues();
    if (failures) {
        std::printf("%d check(s) failed\n", failures);
        return 1;
    }
    std::printf("all passed\n");
    return 0;
}
