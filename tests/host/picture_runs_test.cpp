// The writers work on runs of samples (the relief on runs of pixels within a
// row, the raw heights and the GeoTIFF on runs of rows): maps wider or taller
// than one run come out as if written sample by sample.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/output/Formats.h"
#include "host/output/GeoTiff.h"
#include "host/output/Pictures.h"
#include "host/output/Relief.h"
#include "tests/support/Files.h"
#include "tests/support/DecodePng.h"

#if HX_HAVE_GEOTIFF
#include <geotiff/xtiffio.h>
#include <tiffio.h>
#endif

namespace {

using host::output::HeightView;

// width x height samples over (0, 0) .. (width - 1, height - 1) metres,
// each height from its column and heightfield row.
struct Map {
    std::vector<float> samples;
    HeightView view;
    host::output::Georeference where;
    template <class Height>
    Map(int32_t width, int32_t height, Height heightAt) : samples(static_cast<size_t>(width) * height) {
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < width; ++c) samples[static_cast<size_t>(r) * width + c] = heightAt(c, r);
        view = HeightView{width, height, width, samples.data()};
        where.x1 = width > 1 ? width - 1 : 1;
        where.y1 = height > 1 ? height - 1 : 1;
        where.heightScale = 3.0f;
    }
};

}  // namespace

// On a plane that rises evenly eastwards every pixel of the relief has the
// same slope, the first and last of a row (which look one sample inwards)
// and those on either side of a run's end alike: a whole row is one colour.
TEST(PictureRuns, ReliefOfAnEvenSlopeIsOneColourAcrossRuns) {
    for (int32_t width : {1, 2, 3, 255, 256, 257, 700}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        // Steps of 2^-20 from a multiple of it: every difference is exact,
        // and the whole row stays on one step of the colour ramp.
        Map map(width, 5, [](int32_t c, int32_t) { return static_cast<float>(261724 + c) / 1048576.0f; });
        host::output::ReliefOptions options;
        options.absoluteRange = true;
        options.exaggeration = 50000.0f;  // a slope that shows
        for (bool grey : {true, false}) {
            options.grey = grey;
            const host::output::ReliefShader shader(map.view, map.where, options);
            std::vector<unsigned char> row(static_cast<size_t>(width) * shader.Channels());
            shader.Row(2, row.data());
            const int channels = shader.Channels();
            for (int32_t c = 1; c < width; ++c)
                for (int k = 0; k < channels; ++k)
                    ASSERT_EQ(row[static_cast<size_t>(c) * channels + k], row[static_cast<size_t>(k)])
                        << "column " << c << (grey ? ", grey" : ", colour");
        }
    }
}

// Under a light from due north a map that is its own mirror image east to
// west has a relief that is too: pixels at the ends of runs, which lie at
// different places from either side, are shaded like their mirror pixels.
TEST(PictureRuns, ReliefOfAMirroredMapIsMirrored) {
    for (int32_t width : {255, 256, 257, 700}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        Map map(width, 7, [width](int32_t c, int32_t r) {
            const float off = static_cast<float>(c < width - 1 - c ? c : width - 1 - c);  // distance from the nearer edge
            return off * off * 1e-5f + static_cast<float>(r * r) * 1e-3f;
        });
        host::output::ReliefOptions options;
        options.azimuth = 0.0f;
        options.exaggeration = 20.0f;
        for (bool grey : {true, false}) {
            options.grey = grey;
            const host::output::ReliefShader shader(map.view, map.where, options);
            const int channels = shader.Channels();
            std::vector<unsigned char> row(static_cast<size_t>(width) * channels);
            for (int32_t r = 0; r < 7; ++r) {
                shader.Row(r, row.data());
                for (int32_t c = 0; c < width; ++c)
                    for (int k = 0; k < channels; ++k)
                        ASSERT_EQ(row[static_cast<size_t>(c) * channels + k],
                                  row[static_cast<size_t>(width - 1 - c) * channels + k])
                            << "row " << r << ", column " << c << (grey ? ", grey" : ", colour");
            }
        }
    }
}

// The relief PNG has the shader's rows; a slope facing east is darker than
// flat ground under the default light from the north-west.
TEST(PictureRuns, ReliefPictureHoldsTheShadedRows) {
    hxtest::ScratchFolder folder("hx_runs");
    Map map(600, 9, [](int32_t c, int32_t) { return c < 300 ? 0.5f : 0.5f - 0.002f * static_cast<float>(c - 300); });
    map.where.heightScale = 300.0f;  // a slope that shows
    host::output::ReliefOptions grey;
    grey.grey = true;
    const auto files = host::output::PictureFileNames(folder.Path(), "map");
    host::output::PictureRequest request;
    request.formats = host::output::FormatRelief;
    request.where = map.where;
    request.relief = &grey;
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(host::output::WritePictures(files, map.view, request, written, error)) << error;
    std::FILE* file = std::fopen(files.relief.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    hxtest::DecodedPng decoded;
    ASSERT_TRUE(hxtest::DecodePng(file, decoded));
    std::fclose(file);
    host::output::Georeference where = map.where;
    where.width = map.view.width;
    where.height = map.view.height;
    const host::output::ReliefShader shader(map.view, where, grey);
    std::vector<unsigned char> row(decoded.RowBytes());
    for (int32_t r = 0; r < decoded.height; ++r) {
        shader.Row(r, row.data());
        ASSERT_EQ(std::memcmp(row.data(), decoded.bytes.data() + static_cast<size_t>(r) * decoded.RowBytes(), row.size()), 0)
            << "row " << r;
    }
    // Flat ground (west) against the slope facing away from the light (east).
    EXPECT_GT(row[100], row[500]);
}

// The raw heights of a map taller than one run of rows: every sample in
// metres, north-up, little-endian.
TEST(PictureRuns, RawHeightsAcrossRunsOfRows) {
    hxtest::ScratchFolder folder("hx_runs");
    Map map(4096, 70, [](int32_t c, int32_t r) { return static_cast<float>(c) * 0.25f + static_cast<float>(r) * 1000.0f; });
    const auto files = host::output::PictureFileNames(folder.Path(), "map");
    host::output::PictureRequest request;
    request.formats = host::output::FormatRaw;
    request.where = map.where;
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(host::output::WritePictures(files, map.view, request, written, error)) << error;
    const std::string bytes = hxtest::ReadFile(files.raw);
    ASSERT_EQ(bytes.size(), map.samples.size() * 4);
    for (int32_t fileRow = 0; fileRow < map.view.height; ++fileRow) {
        const float* in = map.view.NorthUpRow(fileRow);
        for (int32_t c = 0; c < map.view.width; c += 97) {
            const size_t at = (static_cast<size_t>(fileRow) * map.view.width + c) * 4;
            const uint32_t bits = static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
                                  static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
                                  static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
                                  static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
            float metres;
            std::memcpy(&metres, &bits, 4);
            ASSERT_EQ(metres, in[c] * 3.0f) << "file row " << fileRow << ", column " << c;
        }
    }
}

#if HX_HAVE_GEOTIFF
// A GeoTIFF of several strips, the last one short, reads back sample for
// sample.
TEST(PictureRuns, GeoTiffOfSeveralStripsReadsBack) {
    hxtest::ScratchFolder folder("hx_runs");
    Map map(300, 500, [](int32_t c, int32_t r) { return static_cast<float>(c) + static_cast<float>(r) * 0.001f; });
    const auto files = host::output::PictureFileNames(folder.Path(), "map");
    host::output::PictureRequest request;
    request.formats = host::output::FormatGeoTiff;
    request.where = map.where;
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(host::output::WritePictures(files, map.view, request, written, error)) << error;
    TIFF* tif = XTIFFOpen(files.geotiff.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t rowsPerStrip = 0;
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    EXPECT_LT(rowsPerStrip, 500u);
    EXPECT_NE(500u % rowsPerStrip, 0u) << "the last strip is short";
    std::vector<float> row(300);
    for (uint32_t r = 0; r < 500; ++r) {
        ASSERT_EQ(TIFFReadScanline(tif, row.data(), r, 0), 1);
        const float* in = map.view.NorthUpRow(static_cast<int32_t>(r));
        for (int32_t c = 0; c < 300; ++c) ASSERT_EQ(row[static_cast<size_t>(c)], in[c] * 3.0f) << r << ", " << c;
    }
    XTIFFClose(tif);
}
#endif
