// The picture writers: what lands in the files, and that a failed write
// leaves nothing behind.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/output/AtomicFile.h"
#include "host/output/Formats.h"
#include "host/output/Pictures.h"
#include "host/output/Relief.h"

using host::output::HeightView;

namespace {

namespace fs = std::filesystem;

// A fresh directory for one test, removed when the object goes out of scope. Its name joins a
// clock reading with a counter shared by every instance, so two folders made in one process differ
// even if the clock has not moved between them.
struct TempFolder {
    std::string path;
    TempFolder() {
        static std::atomic<int> counter{0};
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        fs::path folder = fs::temp_directory_path() /
                          ("hx_pictures_" + std::to_string(stamp) + "_" + std::to_string(counter++));
        fs::create_directories(folder);
        path = folder.string();
    }
    // The error_code overload hands back a failed removal through its argument; an exception
    // escaping from a destructor would end the whole test program.
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    // Sorted because directory_iterator yields names in no particular order, while the tests
    // compare against a fixed list. The listing is not recursive: a subfolder counts as one name.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Rows are kept top first, as libpng delivers them with no conversion asked for: a 16-bit sample
// is two bytes, high byte first, and an RGB pixel is three bytes.
struct DecodedPng {
    uint32_t width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    std::vector<std::vector<unsigned char>> rows;
};

bool ReadPng(const std::string& path, DecodedPng& out) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, and setjmp then returns non-zero. The file and
    // both structures are set up before this point and not reassigned after it, so they are still
    // valid for the clean-up.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bitDepth = png_get_bit_depth(png, info);
    out.colorType = png_get_color_type(png, info);
    // The row size comes from the header that was just read, so each buffer fits exactly what
    // png_read_row writes into it.
    out.rows.assign(out.height, std::vector<unsigned char>(png_get_rowbytes(png, info)));
    for (auto& row : out.rows) png_read_row(png, row.data(), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Heights scale by 65535 and round to the nearest step: 0.5 gives 32767.5 and goes up to 32768,
// 0.25 gives 16383.75 and becomes 16384. Values outside 0 to 1, the infinities included, clamp to
// the nearer end; NaN becomes 0.
TEST(Pictures, HeightsMapToSixteenBitGray) {
    struct Case {
        float height;
        uint16_t gray;
    } cases[] = {{0.0f, 0},       {1.0f, 65535},      {0.5f, 32768}, {0.25f, 16384},
                 {-0.2f, 0},      {1.5f, 65535},      {NAN, 0},      {1.0f / 65535.0f, 1},
                 {INFINITY, 65535}, {-INFINITY, 0},
                 // h x 65535 = 44892.4996...: single-precision arithmetic gave 44893
                 {0.6850156f, 44892}};
    for (const Case& c : cases) EXPECT_EQ(host::output::HeightToGray16(c.height), c.gray) << c.height;
}

TEST(Pictures, GrayPngAndRawHoldEverySampleNorthUp) {
    TempFolder folder;
    // 3 x 2 samples in rows of 4 (the fourth column is padding that must not
    // appear anywhere). Heightfield row 1 (the larger y) is the north row,
    // the first in every file.
    const float samples[] = {0.25f, -1.0f, 0.75f, 9.0f, 0.0f, 0.5f, 1.0f, 9.0f};
    // Width 3, height 2, stride 4: heightfield row 1 starts at samples[4], so the files begin with
    // 0, 0.5, 1 and go on with 0.25, -1, 0.75.
    HeightView view{3, 2, 4, samples};
    auto files = host::output::PictureFileNames(folder.path, "map");
    host::output::PictureRequest request;
    request.formats = host::output::FormatHeight16 | host::output::FormatRaw | host::output::FormatRelief;
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(host::output::WritePictures(files, view, request, written, error)) << error;
    // The list is compared in order: each picture is followed directly by its companion world or
    // header file.
    EXPECT_EQ(written, (std::vector<std::string>{files.gray16, files.gray16World, files.raw,
                                                 files.rawHeader, files.relief, files.reliefWorld}));

    DecodedPng png;
    ASSERT_TRUE(ReadPng(files.gray16, png));
    EXPECT_EQ(png.width, 3u);
    EXPECT_EQ(png.height, 2u);
    EXPECT_EQ(png.bitDepth, 16);
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_GRAY);
    // The south row shows both clamping and rounding: -1 becomes 0, and 0.75 x 65535 = 49151.25
    // becomes 49151.
    const uint16_t expected[2][3] = {{0, 32768, 65535}, {16384, 0, 49151}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(png.rows[y][2 * x] << 8 | png.rows[y][2 * x + 1], expected[y][x]) << x << "," << y;

    std::string raw = ReadAll(files.raw);
    ASSERT_EQ(raw.size(), 6u * 4u);
    // Unlike the gray picture, the raw file keeps heights outside 0 to 1, so -1 must come back
    // unchanged.
    const float inOrder[] = {0.0f, 0.5f, 1.0f, 0.25f, -1.0f, 0.75f};
    for (int i = 0; i < 6; ++i) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(raw.data()) + 4 * i;
        // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more
        // moved up 24 places does not fit a signed int. The -1 sample, 0xBF800000, is such a case.
        uint32_t bits = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
        float value;
        std::memcpy(&value, &bits, 4);
        EXPECT_EQ(value, inOrder[i]) << i;
    }

    DecodedPng relief;
    ASSERT_TRUE(ReadPng(files.relief, relief));
    EXPECT_EQ(relief.width, 3u);
    EXPECT_EQ(relief.height, 2u);
    EXPECT_EQ(relief.bitDepth, 8);
    EXPECT_EQ(relief.colorType, PNG_COLOR_TYPE_RGB);
    // Only the six finished files are left in the folder.
    EXPECT_EQ(folder.Entries().size(), 6u);

    // Another choice of formats writes only those.
    TempFolder other;
    auto onlyRaw = host::output::PictureFileNames(other.path, "map");
    request.formats = host::output::FormatRaw;
    ASSERT_TRUE(host::output::WritePictures(onlyRaw, view, request, written, error)) << error;
    EXPECT_EQ(other.Entries(), (std::vector<std::string>{"map-height.f32", "map-height.hdr"}));
}

TEST(Pictures, ReliefLightsSlopesFacingNorthWest) {
    TempFolder folder;
    // A pyramid: the slopes facing up-left must come out brighter than the
    // ones facing down-right, and the top must differ in colour from the
    // foot.
    const int n = 33;
    // Height falls with the larger of the two distances from the centre (16, 16), from 1 there to
    // 0 along the border. The shape is the same upside down, so the north-up flip of the rows does
    // not affect which pixels are compared.
    std::vector<float> samples(n * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            samples[y * n + x] = 1.0f - std::max(std::abs(x - 16), std::abs(y - 16)) / 16.0f;
    HeightView view{n, n, n, samples.data()};
    host::output::Georeference where;
    where.width = where.height = n;
    const host::output::ReliefOptions defaults;
    std::string path = folder.path + "/relief.png", error;
    ASSERT_TRUE(host::output::WriteReliefPng(path, view, where, defaults, error)) << error;
    DecodedPng png;
    ASSERT_TRUE(ReadPng(path, png));
    auto brightness = [&](int x, int y) {
        const unsigned char* p = &png.rows[y][3 * x];
        return p[0] + p[1] + p[2];
    };
    // All the pixels compared here lie 8 samples from the centre, at height 1 - 8 / 16 = 0.5. They
    // share one height, so a difference in brightness comes from the direction of the slope.
    EXPECT_GT(brightness(16, 8), brightness(16, 24));  // north face vs south face
    EXPECT_GT(brightness(8, 16), brightness(24, 16));  // west face vs east face
    // Centre against corner is height 1 against height 0, the two ends of the range.
    EXPECT_NE(std::memcmp(&png.rows[16][3 * 16], &png.rows[0][0], 3), 0);

    // A flat map is drawn too, in one colour.
    std::vector<float> flat(16, 0.3f);
    ASSERT_TRUE(host::output::WriteReliefPng(path, HeightView{4, 4, 4, flat.data()}, where, defaults, error))
        << error;
    ASSERT_TRUE(ReadPng(path, png));
    // Byte 9 of row 3 is where pixel 3 begins, so this compares opposite corners of the 4 x 4
    // picture.
    EXPECT_EQ(std::memcmp(&png.rows[0][0], &png.rows[3][9], 3), 0);
}

TEST(Pictures, FailedWritesLeaveOldFilesAndNoTemporaries) {
    TempFolder folder;
    const float samples[] = {0.5f};
    std::string error;

    // An empty heightfield is refused before anything is touched.
    std::string existing = folder.path + "/old.png";
    { std::ofstream(existing) << "previous"; }
    // The sample pointer is valid, so the refusal can only come from the zero dimensions. The
    // message must still name the file, and the old contents must survive.
    EXPECT_FALSE(host::output::WriteGray16Png(existing, HeightView{0, 0, 0, samples}, error));
    EXPECT_NE(error.find(existing), std::string::npos) << error;
    EXPECT_EQ(ReadAll(existing), "previous");

    // A folder that does not exist: the message names the file.
    std::string missing = folder.path + "/no/such/dir/map.f32";
    error.clear();
    EXPECT_FALSE(host::output::WriteRawFloat32(missing, HeightView{1, 1, 1, samples}, error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;

    // An abandoned atomic file disappears and never replaces its target.
    {
        // The file goes out of scope without being completed, so its destructor has to discard the
        // three bytes already written. The checks therefore come after the closing brace.
        host::output::AtomicFile file;
        ASSERT_TRUE(file.Open(existing));
        ASSERT_TRUE(file.Write("new", 3));
    }
    EXPECT_EQ(ReadAll(existing), "previous");
    // This covers all the failures above at once: no temporary remains, and the write to the
    // missing path did not create its first directory either.
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"old.png"});
}
