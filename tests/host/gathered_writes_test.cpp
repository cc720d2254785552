// Bytes written straight from where they lie (AtomicFile::WriteGather, the
// heights' rows taken from the samples) come out as the same bytes as those
// copied together first, in every file that is written that way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/output/AtomicFile.h"
#include "host/output/Formats.h"
#include "host/output/HeightRows.h"
#include "host/output/Pictures.h"
#include "tests/support/Files.h"

namespace {

using host::output::AtomicFile;
using host::output::FloatBytes;
using host::output::HeightView;

// A file written through `write`, read back.
template <class Write>
std::string Written(const std::string& path, Write write) {
    AtomicFile file;
    EXPECT_TRUE(file.Open(path)) << file.Error();
    EXPECT_TRUE(write(file)) << file.Error();
    EXPECT_TRUE(file.Commit()) << file.Error();
    return hxtest::ReadFile(path);
}

// Heights that make every bit count: signs, zeros of both signs, subnormal
// and large numbers, each from its column and row; `width` samples of rows
// `stride` long (the rest is padding, never written).
std::vector<float> Heights(int32_t width, int32_t height, int32_t stride) {
    std::vector<float> samples(static_cast<size_t>(stride) * static_cast<size_t>(height), 9999.0f);
    const float special[] = {-0.0f, 0.0f, 1e-40f, -1e-45f, 3.4e38f, -1.5f};
    for (int32_t r = 0; r < height; ++r)
        for (int32_t c = 0; c < width; ++c)
            samples[static_cast<size_t>(r) * stride + c] =
                (c + r) % 7 == 6 ? static_cast<float>(r) * 0.5f - static_cast<float>(c) : special[(c + r) % 7 % 6];
    return samples;
}

}  // namespace

TEST(GatheredWrites, PiecesComeOutInOrderAmongOrdinaryWrites) {
    hxtest::ScratchFolder folder("hx_gather");
    // More pieces than one call takes, empty ones among them, and ordinary
    // writes before and after: the stream goes on where the pieces end.
    std::vector<std::string> texts;
    for (int i = 0; i < 2500; ++i) texts.push_back(i % 5 == 0 ? "" : std::to_string(i) + ",");
    std::vector<AtomicFile::Piece> pieces;
    std::string expected = "head;";
    for (const std::string& text : texts) {
        pieces.push_back({text.data(), text.size()});
        expected += text;
    }
    expected += ";tail";
    const std::string got = Written(folder.Path() + "/pieces", [&](AtomicFile& file) {
        file.Reserve(expected.size());
        return file.Write("head;", 5) && file.WriteGather(pieces.data(), pieces.size()) && file.Write(";tail", 5);
    });
    EXPECT_EQ(got, expected);
}

TEST(GatheredWrites, RowsStraightFromTheSamplesAreTheConvertedBytes) {
    hxtest::ScratchFolder folder("hx_gather");
    struct Case {
        int32_t width, height, stride;
        int32_t first, end;  // file rows
    } cases[] = {
        {3, 2, 5, 0, 2},          // padded rows
        {1, 1, 1, 0, 1},          // one sample
        {6, 2100, 6, 0, 2100},    // more rows than one call takes
        {6, 2100, 7, 1000, 2050}, // part of the file's rows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", rows " << c.first << " to " << c.end);
        const std::vector<float> samples = Heights(c.width, c.height, c.stride);
        HeightView view{c.width, c.height, c.stride, samples.data()};
        std::string expected;  // north-up, little-endian, one sample at a time
        for (int32_t y = c.first; y < c.end; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                uint32_t bits;
                std::memcpy(&bits, view.NorthUpRow(y) + x, 4);
                for (int b = 0; b < 4; ++b) expected += static_cast<char>(bits >> (8 * b));
            }
        for (bool finite : {false, true}) {
            view.finite = finite;  // true: straight from the samples
            for (FloatBytes bytes : {FloatBytes::Native, FloatBytes::LittleEndian}) {
                const std::string got = Written(folder.Path() + "/rows", [&](AtomicFile& file) {
                    return host::output::WriteHeightRows(file, view, 1.0f, c.first, c.end, bytes);
                });
                EXPECT_TRUE(got == expected) << (finite ? "from the samples" : "converted") << ", " << got.size()
                                             << " bytes of " << expected.size();
            }
        }
    }
}

#if !defined(_WIN32)
TEST(GatheredWrites, AFailedGatheredWriteGivesTheSystemsReason) {
    const std::vector<float> samples = Heights(64, 64, 64);
    HeightView view{64, 64, 64, samples.data()};
    view.finite = true;
    AtomicFile file;
    ASSERT_TRUE(file.Open("/dev/full")) << file.Error();
    EXPECT_FALSE(host::output::WriteHeightRows(file, view, 1.0f, 0, 64, FloatBytes::LittleEndian));
    EXPECT_NE(file.Error().find(std::strerror(ENOSPC)), std::string::npos) << file.Error();
}
#endif

// The raw heights and the GeoTIFF of a view known to be finite, at a scale
// of 1, go straight from the samples: the same files as when they are
// converted.
TEST(GatheredWrites, RawAndGeoTiffAreTheSameEitherWay) {
    hxtest::ScratchFolder folder("hx_gather");
    // Tall enough for several GeoTIFF strips, the last one short.
    const int32_t width = 300, height = 500;
    const std::vector<float> samples = Heights(width, height, width);
    HeightView view{width, height, width, samples.data()};
    host::output::PictureRequest request;
    request.formats = (host::output::FormatGeoTiff | host::output::FormatRaw) & host::output::AvailableFormats();
    request.where.x1 = request.where.y1 = 100.0;
    std::string files[2][2];
    for (bool finite : {false, true}) {
        view.finite = finite;
        const auto names = host::output::PictureFileNames(folder.Path(), finite ? "gathered" : "converted");
        std::vector<std::string> written;
        std::string error;
        ASSERT_TRUE(host::output::WritePictures(names, view, request, written, error)) << error;
        files[finite][0] = hxtest::ReadFile(names.raw);
        files[finite][1] = hxtest::ReadFile(names.geotiff);
    }
    EXPECT_EQ(files[0][0].size(), static_cast<size_t>(width) * height * 4);
    EXPECT_TRUE(files[0][0] == files[1][0]) << "raw heights";
    EXPECT_TRUE(files[0][1] == files[1][1]) << "GeoTIFF";
}
