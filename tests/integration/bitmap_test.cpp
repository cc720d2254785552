// The toolbar bitmap inside the built plug-in file: a BITMAPINFOHEADER and
// 32 x 32 pixels of 24 bits per catalogue entry, four cells that each show
// their own digit, byte for byte the bitmap Demo Nodes has always carried
// (tests/data/toolbar.bmp). The bytes come from the host's library-file
// reader (on Windows also from the resource API, and the two must agree).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host/runtime/LibraryFile.h"
#include "tests/support/BuiltPlugin.h"

#if defined(_WIN32)
#include "host/platform/WindowsApi.h"
#endif

namespace {

constexpr std::size_t kHeaderBytes = 40;
constexpr std::size_t kRowBytes = 128 * 3;
constexpr std::size_t kPixelBytes = kRowBytes * 32;

uint32_t Le32(const std::vector<uint8_t>& b, std::size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(const std::vector<uint8_t>& b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

class ToolbarBitmap : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        // As a Windows host finds it: the bitmap resource of the loaded
        // library, named by the string, in US English.
        char full[MAX_PATH * 4];
        ASSERT_NE(GetFullPathNameA(HX_PLUGIN_PATH, sizeof full, full, nullptr), 0u);
        HMODULE module = LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(module, nullptr) << "LoadLibrary error " << GetLastError();
        HRSRC found = FindResourceExA(module, MAKEINTRESOURCEA(2) /* RT_BITMAP */, "IDB_TOOLBAR_GFX",
                                      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
        HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
        const auto* data = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
        if (data) bytes_.assign(data, data + SizeofResource(module, found));
        FreeLibrary(module);
        ASSERT_NE(found, nullptr) << "no bitmap resource IDB_TOOLBAR_GFX in language 0x0409";
        ASSERT_NE(data, nullptr) << "the bitmap resource does not load";
#endif
        // As the host's library-file reader finds it in the file: the same
        // bytes as the resource API gives.
        host::runtime::LibraryFile file;
        ASSERT_TRUE(file.Open(HX_PLUGIN_PATH)) << file.Error();
        std::vector<uint8_t> fromFile;
        ASSERT_TRUE(file.ToolbarBitmap(fromFile)) << file.Error();
#if defined(_WIN32)
        EXPECT_EQ(fromFile, bytes_);
#else
        bytes_ = fromFile;
#endif
    }
    // The 32 x 32 cell `cell`, as one grey level per pixel, rows top down.
    std::vector<uint8_t> Cell(int cell) const {
        std::vector<uint8_t> out;
        for (int y = 31; y >= 0; --y)
            for (int x = 0; x < 32; ++x)
                out.push_back(bytes_[kHeaderBytes + static_cast<std::size_t>(y) * kRowBytes +
                                     static_cast<std::size_t>(cell * 32 + x) * 3]);
        return out;
    }
    std::vector<uint8_t> bytes_;
};

TEST_F(ToolbarBitmap, HeaderDescribes128By32At24Bits) {
    ASSERT_EQ(bytes_.size(), kHeaderBytes + kPixelBytes);
    EXPECT_EQ(Le32(bytes_, 0), 40u);          // biSize
    EXPECT_EQ(Le32(bytes_, 4), 128u);         // biWidth
    EXPECT_EQ(Le32(bytes_, 8), 32u);          // biHeight, positive: bottom-up
    EXPECT_EQ(Le16(bytes_, 12), 1u);          // biPlanes
    EXPECT_EQ(Le16(bytes_, 14), 24u);         // biBitCount
    EXPECT_EQ(Le32(bytes_, 16), 0u);          // BI_RGB
    EXPECT_EQ(Le32(bytes_, 32), 0u);          // no palette

    // One cell per entry of the catalogue the loaded library answers with.
    auto library = hxtest::LoadBuiltPlugin();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(Le32(bytes_, 4), 32u * library->Catalogue().size());
}

TEST_F(ToolbarBitmap, CellsAreDistinctAntiAliasedGreyDigits) {
    ASSERT_EQ(bytes_.size(), kHeaderBytes + kPixelBytes);
    for (std::size_t i = kHeaderBytes; i < bytes_.size(); i += 3) {
        ASSERT_EQ(bytes_[i], bytes_[i + 1]) << "pixel byte " << i << " is not grey";
        ASSERT_EQ(bytes_[i], bytes_[i + 2]) << "pixel byte " << i << " is not grey";
    }
    std::set<std::vector<uint8_t>> distinct;
    for (int cell = 0; cell < 4; ++cell) {
        std::vector<uint8_t> pixels = Cell(cell);
        distinct.insert(pixels);
        int white = 0, black = 0, grey = 0;
        for (uint8_t v : pixels) (v == 255 ? white : v == 0 ? black : grey)++;
        EXPECT_GT(white, 512) << "cell " << cell << ": mostly white background";
        EXPECT_GT(black, 20) << "cell " << cell << ": black strokes";
        EXPECT_GT(grey, 20) << "cell " << cell << ": grey edges";
        // The frame of each cell stays white, so neighbouring icons do not touch.
        for (int i = 0; i < 32; ++i) {
            EXPECT_EQ(pixels[static_cast<std::size_t>(i)], 255) << "cell " << cell;
            EXPECT_EQ(pixels[static_cast<std::size_t>(31 * 32 + i)], 255) << "cell " << cell;
        }
    }
    EXPECT_EQ(distinct.size(), 4u);
}

TEST_F(ToolbarBitmap, IsTheGoldenBitmapByteForByte) {
    std::ifstream in(std::string(HX_SOURCE_DIR) + "/tests/data/toolbar.bmp", std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(file.size(), 14 + bytes_.size());
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Le32(file, 10), 54u);  // pixels follow the two headers
    EXPECT_TRUE(std::equal(bytes_.begin(), bytes_.end(), file.begin() + 14));
}

}  // namespace
