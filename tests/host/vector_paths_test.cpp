// The writers' loops that work on several samples at once (the height scan,
// the relief's colours, the 16-bit grey samples, the PNG filters) against plain one-at-a-time
// references written here, on widths that leave every lane position and the
// leftover tail in play; those with 256-bit paths on both vector widths.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/output/HeightScan.h"
#include "host/output/Pictures.h"
#include "host/output/PngEncoder.h"
#include "host/output/Relief.h"
#include "host/output/WideVectors.h"
#include "host/runtime/TestSwitches.h"
#include "tests/support/DecodePng.h"
#include "tests/support/Files.h"
#include "tests/support/FloatBits.h"

namespace {

using host::output::HeightView;
using hxtest::Bits;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

uint32_t Next(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// ScanHeights' answer taken one sample at a time.
host::output::HeightScan ReferenceScan(const HeightView& view) {
    host::output::HeightScan scan;
    for (int32_t y = 0; y < view.height; ++y)
        for (int32_t x = 0; x < view.width; ++x) {
            const float v = view.samples[static_cast<size_t>(y) * view.stride + x];
            if (!std::isfinite(v)) {
                if (scan.bad++ == 0) {
                    scan.row = y;
                    scan.column = x;
                }
                continue;
            }
            scan.lo = std::min(scan.lo, v);
            scan.hi = std::max(scan.hi, v);
        }
    return scan;
}

// The vector widths the loops take here: the 128-bit paths, and the 256-bit
// ones where the processor runs them.
std::vector<bool> Widths() {
    std::vector<bool> narrow{true};
    host::runtime::Switches().narrowVectors = false;
    if (host::output::UseWideVectors()) narrow.push_back(false);
    return narrow;
}

// Keeps the loops to the 128-bit paths, or not, while it lives.
struct NarrowVectors {
    explicit NarrowVectors(bool on) { host::runtime::Switches().narrowVectors = on; }
    ~NarrowVectors() { host::runtime::Switches().narrowVectors = false; }
};

std::string WidthName(bool narrow) { return narrow ? "128-bit vectors" : "256-bit vectors"; }

}  // namespace

// Maps of several widths with heights that are not finite planted in vector
// lanes and tails, and ranges that end at zero of either sign (the first
// zero met gives the sign, as one sample at a time).
TEST(VectorPaths, HeightScanMatchesOneSampleAtATime) {
    struct Case {
        const char* what;
        int32_t width, height;
        std::vector<std::pair<size_t, float>> planted;  // sample index, height
        bool zeroBased;                                 // heights from 0 up, so the range starts at zero
    };
    const Case cases[] = {
        {"all finite", 13, 9, {}, false},
        {"NaN in a lane, infinity in the tail", 11, 6, {{17, kNaN}, {32, kInf}}, false},
        {"minus infinity first of all", 8, 3, {{0, -kInf}}, false},
        {"every height not finite", 5, 2, {{0, kNaN}, {1, kNaN}, {2, kInf}, {3, -kInf}, {4, kNaN}, {5, kNaN},
                                           {6, kNaN}, {7, kInf}, {8, kNaN}, {9, kNaN}}, false},
        // In one row, the first zero in a later lane than the second.
        {"-0 before 0", 9, 4, {{2, -0.0f}, {5, 0.0f}}, true},
        {"0 before -0", 9, 4, {{2, 0.0f}, {5, -0.0f}}, true},
        {"one column", 1, 7, {{3, kNaN}}, false},
        {"wide", 1031, 3, {{1030, kNaN}, {2000, kInf}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> samples(static_cast<size_t>(c.width) * c.height);
        uint32_t state = 99;
        for (float& v : samples)
            v = c.zeroBased ? 0.5f + static_cast<float>(Next(state) % 100) : static_cast<float>(Next(state)) * 1e-6f - 3.0f;
        for (const auto& [at, value] : c.planted) samples[at] = value;
        const HeightView view{c.width, c.height, c.width, samples.data()};
        const host::output::HeightScan got = host::output::ScanHeights(view), want = ReferenceScan(view);
        EXPECT_EQ(got.bad, want.bad);
        EXPECT_EQ(got.row, want.row);
        EXPECT_EQ(got.column, want.column);
        EXPECT_EQ(Bits(got.lo), Bits(want.lo));
        EXPECT_EQ(Bits(got.hi), Bits(want.hi));
    }
}

// A pixel's colour depends on its height and its neighbours only: cut from
// maps of different widths, where it falls in a different lane or in the
// tail, it is the same, heights that are not finite included.
TEST(VectorPaths, ReliefPixelIsTheSameWhereverItFalls) {
    const int32_t widest = 23, height = 4;
    std::vector<float> wide(static_cast<size_t>(widest) * height);
    uint32_t state = 5;
    for (float& v : wide) v = static_cast<float>(Next(state) % 1000) * 1e-3f;
    wide[static_cast<size_t>(widest) * 1 + 2] = kNaN;
    wide[static_cast<size_t>(widest) * 1 + 5] = kInf;
    wide[static_cast<size_t>(widest) * 1 + 7] = -kInf;
    host::output::ReliefOptions options;
    options.absoluteRange = true;  // the same ramp whatever the cut
    options.exaggeration = 5.0f;
    auto shade = [&](int32_t width) {
        const HeightView view{width, height, widest, wide.data()};
        host::output::Georeference where;
        where.x1 = static_cast<double>(width - 1);
        where.y1 = height - 1;
        where.width = width;
        where.height = height;
        const host::output::ReliefShader shader(view, where, options);
        std::vector<unsigned char> row(static_cast<size_t>(width) * 3 + 1, 0xAB);
        shader.Row(2, row.data());  // heightfield row 1
        EXPECT_EQ(row.back(), 0xAB) << "written past the row, width " << width;
        row.pop_back();
        return row;
    };
    std::vector<unsigned char> reference;
    {
        const NarrowVectors width128(true);
        reference = shade(widest);
    }
    for (bool narrow : Widths()) {
        SCOPED_TRACE(WidthName(narrow));
        const NarrowVectors width128(narrow);
        for (int32_t width = 3; width <= widest; ++width) {
            const std::vector<unsigned char> row = shade(width);
            // The last pixel looks one sample inwards only: compared up to it.
            for (int32_t c = 0; c + 1 < width; ++c)
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(row[static_cast<size_t>(c) * 3 + k], reference[static_cast<size_t>(c) * 3 + k])
                        << "width " << width << ", column " << c;
        }
    }
}

// Every sample of the 16-bit grey picture is HeightToGray16 of its height,
// big-endian: heights at and beyond both ends, not finite, and on either
// side of a rounding step, in every lane and in the tail of a row.
TEST(VectorPaths, Gray16SamplesAreEachHeightsNearestValue) {
    const float below1 = std::nextafter(1.0f, 0.0f), halfStep = 0.5f / 65535.0f;
    const std::vector<float> edges = {0.0f,  -0.0f, -1.0f, kNaN, kInf, -kInf, 1.0f, below1, 2.0f,
                                      halfStep, std::nextafter(halfStep, 0.0f), std::nextafter(halfStep, 1.0f),
                                      0.5f, 1e-30f, std::numeric_limits<float>::denorm_min()};
    const int32_t width = 29, height = 3;  // runs of sixteen and eight (or three of eight), a tail of five
    std::vector<float> samples(static_cast<size_t>(width) * height);
    uint32_t state = 11;
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = i < edges.size() * 2 ? edges[i % edges.size()] : static_cast<float>(Next(state)) / 16777216.0f;
    hxtest::ScratchFolder folder("hx_gray16");
    const std::string path = folder.Path() + "/gray.png";
    for (bool narrow : Widths()) {
        SCOPED_TRACE(WidthName(narrow));
        const NarrowVectors width128(narrow);
        std::string error;
        ASSERT_TRUE(host::output::WriteGray16Png(path, HeightView{width, height, width, samples.data()}, error)) << error;
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        hxtest::DecodedPng decoded;
        ASSERT_TRUE(hxtest::DecodePng(file, decoded));
        std::fclose(file);
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < width; ++c) {
                // File row r holds heightfield row height - 1 - r (north-up).
                const float h = samples[static_cast<size_t>(height - 1 - r) * width + c];
                const unsigned char* at = decoded.bytes.data() + decoded.RowBytes() * r + 2 * c;
                EXPECT_EQ(at[0] * 256 + at[1], host::output::HeightToGray16(h)) << "row " << r << ", column " << c << ", height " << h;
            }
    }
}

namespace {

inline unsigned Cost(unsigned char v) { return v < 128 ? v : 256u - v; }

// The filter the usual encoders choose for a row: the cheapest of the five,
// the first on a tie; each filter written out byte by byte.
int ReferenceFilter(const unsigned char* row, const unsigned char* above, size_t size, size_t bpp) {
    unsigned costs[5] = {};
    for (size_t i = 0; i < size; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = above[i], c = i >= bpp ? above[i - bpp] : 0;
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        costs[0] += Cost(row[i]);
        costs[1] += Cost(static_cast<unsigned char>(row[i] - a));
        costs[2] += Cost(static_cast<unsigned char>(row[i] - b));
        costs[3] += Cost(static_cast<unsigned char>(row[i] - ((a + b) >> 1)));
        costs[4] += Cost(static_cast<unsigned char>(row[i] - paeth));
    }
    int type = 0;
    for (int t = 1; t < 5; ++t)
        if (costs[t] < costs[type]) type = t;
    return type;
}

// The filter type byte of each row of an encoded PNG (one channel layout).
std::vector<int> FilterTypes(const std::vector<unsigned char>& file, size_t rowBytes, int32_t rows) {
    std::vector<unsigned char> compressed;
    for (size_t at = 8; at + 12 <= file.size();) {
        const size_t length = (size_t(file[at]) << 24) | (size_t(file[at + 1]) << 16) | (size_t(file[at + 2]) << 8) | file[at + 3];
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            compressed.insert(compressed.end(), file.begin() + static_cast<long>(at + 8),
                              file.begin() + static_cast<long>(at + 8 + length));
        at += length + 12;
    }
    std::vector<unsigned char> raw((rowBytes + 1) * static_cast<size_t>(rows));
    uLongf size = static_cast<uLongf>(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &size, compressed.data(), static_cast<uLong>(compressed.size())), Z_OK);
    std::vector<int> types;
    for (int32_t y = 0; y < rows; ++y) types.push_back(raw[static_cast<size_t>(y) * (rowBytes + 1)]);
    return types;
}

}  // namespace

// Rows that each predict their bytes from the left, above and upper-left
// neighbours with weights of their own, plus noise of a size of their own,
// so that every filter wins on some and the costs of the best two are often
// close; in gray 16-bit and RGB, on widths with a tail after the last
// sixteen bytes.
TEST(VectorPaths, PngFilterIsTheCheapestOfTheFive) {
    for (bool narrow : Widths()) {
        const NarrowVectors width128(narrow);
        for (int channels : {1, 3}) {
            for (int32_t width : {5, 37, 301}) {
                SCOPED_TRACE(testing::Message() << channels << " channels, width " << width << ", " << WidthName(narrow));
                const int bitDepth = channels == 1 ? 16 : 8;
                const size_t bpp = static_cast<size_t>(channels * bitDepth / 8), rowBytes = bpp * static_cast<size_t>(width);
                const int32_t height = 300;
                std::vector<unsigned char> bytes(rowBytes * height);
                uint32_t state = 3;
                for (int32_t y = 0; y < height; ++y) {
                    const int left = static_cast<int>(Next(state) % 5) - 1, up = static_cast<int>(Next(state) % 5) - 1;
                    const int corner = static_cast<int>(Next(state) % 3) - 1;
                    const uint32_t noise = 1u << (Next(state) % 9);
                    unsigned char* row = bytes.data() + static_cast<size_t>(y) * rowBytes;
                    const unsigned char* above = y ? row - rowBytes : nullptr;
                    for (size_t i = 0; i < rowBytes; ++i) {
                        const int a = i >= bpp ? row[i - bpp] : 0, b = above ? above[i] : 0;
                        const int c = above && i >= bpp ? above[i - bpp] : 0;
                        row[i] = static_cast<unsigned char>((left * a + up * b - corner * c) / 2 +
                                                            static_cast<int>(Next(state) % noise));
                    }
                }
                host::output::PngImage image;
                image.width = width;
                image.height = height;
                image.bitDepth = bitDepth;
                image.channels = channels;
                image.row = [&](int32_t y, unsigned char* out) {
                    std::memcpy(out, bytes.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
                };
                std::FILE* file = std::tmpfile();
                ASSERT_NE(file, nullptr);
                std::string message;
                ASSERT_TRUE(host::output::WritePng(file, image, message, {})) << message;
                std::vector<unsigned char> encoded(static_cast<size_t>(std::ftell(file)));
                std::rewind(file);
                ASSERT_EQ(std::fread(encoded.data(), 1, encoded.size(), file), encoded.size());
                std::fclose(file);
                const std::vector<int> types = FilterTypes(encoded, rowBytes, height);
                const std::vector<unsigned char> none(rowBytes, 0);
                for (int32_t y = 0; y < height; ++y) {
                    const unsigned char* above = y ? bytes.data() + static_cast<size_t>(y - 1) * rowBytes : none.data();
                    EXPECT_EQ(types[static_cast<size_t>(y)],
                              ReferenceFilter(bytes.data() + static_cast<size_t>(y) * rowBytes, above, rowBytes, bpp))
                        << "row " << y;
                }
            }
        }
    }
}
