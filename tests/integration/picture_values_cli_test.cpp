// The values the pictures hold, through the program: the 16-bit heights
// rounded exactly to nearest, and a relief that stays a true hillshade at
// the far ends of the height scale and of the world's extent.
#include <algorithm>
#include <cstdlib>

#include "tests/support/CliFixture.h"

using namespace hxtest;

namespace {

using PictureValues = Cli;

// White noise straight to the output: a different height at every sample,
// the same heights whatever the world's extent and height scale.
std::string Noise(const std::string& extent, const std::string& heightScale, int resolution) {
    return "\"world\": { \"extent\": " + extent + ", \"resolution\": " + std::to_string(resolution) +
           ", \"heightScale\": " + heightScale + " },\n"
           "\"devices\": [ { \"name\": \"noise\", \"tag\": \"EXSG\" }, { \"name\": \"out\", \"tag\": \"EXSO\" } ],\n"
           "\"connections\": [ { \"from\": \"noise\", \"to\": \"out\" } ]\n";
}

}  // namespace

TEST_F(PictureValues, SixteenBitHeightsAreTheNearestValue) {
    // 65536 heights: single-precision rounding of h x 65535 puts about one
    // sample in a thousand one above the nearest value.
    Result r = Run("run " + Graph("g.json", Noise("[0, 0, 1, 1]", "1", 256)) + " --out . --formats height16,raw");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<float> heights = Raw("out-height.f32");
    const Png gray = ReadPng(dir_ / "out-height16.png");
    ASSERT_EQ(heights.size(), 256u * 256u);
    ASSERT_EQ(gray.gray.size(), heights.size());
    size_t wrong = 0;
    for (size_t i = 0; i < heights.size(); ++i) {
        // A float times 65535 is exact in double: its nearest integer is the
        // nearest 16-bit value (clamped to 0..65535).
        const double exact = std::clamp(static_cast<double>(heights[i]), 0.0, 1.0) * 65535.0;
        const long nearest = std::lround(exact);
        if (gray.gray[i] != nearest && ++wrong <= 5)
            ADD_FAILURE() << "sample " << i << ": height " << heights[i] << " gave " << gray.gray[i]
                          << ", the nearest value is " << nearest;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(PictureValues, TheReliefIsAHillshadeAtExtremeHeightScalesAndExtents) {
    // With slopes this steep the shade of a sample hardly depends on the
    // steepness any more, only on the slope's direction: every steeper world
    // must give the reference's grey relief, give or take one step of
    // rounding. Gentle slopes give flat ground: 255 x sin 45 degrees.
    auto relief = [&](const std::string& extent, const std::string& heightScale, const std::string& options,
                      std::vector<std::vector<unsigned char>>& rows) {
        fs::remove_all(dir_ / "pics");
        Result r = Run("run " + Graph("g.json", Noise(extent, heightScale, 32)) +
                       " --out pics --formats relief --relief grey " + options);
        if (r.status != 0) return r.err.empty() ? std::string("status ") + std::to_string(r.status) : r.err;
        rows = ReadPng(dir_ / "pics/out-relief.png").rows;
        return std::string();
    };
    std::vector<std::vector<unsigned char>> reference;
    ASSERT_EQ(relief("[0, 0, 1, 1]", "1e10", "", reference), "");
    ASSERT_EQ(reference.size(), 32u);
    const unsigned char first = reference[0][0];
    bool varied = false;
    for (const auto& row : reference)
        for (unsigned char v : row) varied = varied || v != first;
    ASSERT_TRUE(varied) << "the reference relief is uniform";

    struct Case {
        const char* extent;
        const char* heightScale;
        const char* options;
        bool flat;
    } cases[] = {
        {"[0, 0, 1, 1]", "1e22", "", false},
        {"[0, 0, 1, 1]", "3e38", "", false},
        {"[0, 0, 1, 1]", "3e38", "--exaggeration 1e6", false},
        {"[0, 0, 1e-25, 1e-25]", "1", "", false},
        {"[0, 0, 1e-40, 1e-40]", "1", "", false},
        {"[0, 0, 1e-30, 1e-30]", "1e30", "", false},
        {"[-1e18, -1e18, 1e18, 1e18]", "1", "", true},
        {"[0, 0, 1, 1]", "1e-30", "", true},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.extent) + " heightScale " + c.heightScale + " " + c.options;
        std::vector<std::vector<unsigned char>> rows;
        ASSERT_EQ(relief(c.extent, c.heightScale, c.options, rows), "") << what;
        ASSERT_EQ(rows.size(), reference.size()) << what;
        int worst = 0;
        for (size_t y = 0; y < rows.size(); ++y)
            for (size_t x = 0; x < rows[y].size(); ++x)
                worst = std::max(worst, std::abs(int(rows[y][x]) - (c.flat ? 180 : int(reference[y][x]))));
        EXPECT_LE(worst, 1) << what;
    }
}
