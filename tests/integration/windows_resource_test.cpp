// The toolbar bitmap as a Windows host finds it: through the resource API of
// the loaded plug-in library.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct LoadedLibrary {
    HMODULE module;
    ~LoadedLibrary() {
        if (module) FreeLibrary(module);
    }
};

}  // namespace

TEST(WindowsResource, ToolbarBitmapIs128By32At24Bits) {
    char full[MAX_PATH * 4];
    ASSERT_NE(GetFullPathNameA(HX_PLUGIN_PATH, sizeof full, full, nullptr), 0u);
    LoadedLibrary library{LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)};
    ASSERT_NE(library.module, nullptr) << "error " << GetLastError();

    // Named by the string, in US English; no numeric identifier.
    HRSRC found = FindResourceExA(library.module, MAKEINTRESOURCEA(2) /* RT_BITMAP */,
                                  "IDB_TOOLBAR_GFX", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(found, nullptr) << "error " << GetLastError();
    EXPECT_EQ(FindResourceA(library.module, "IDB_TOOLBAR_GFX", MAKEINTRESOURCEA(2)), found);

    const DWORD size = SizeofResource(library.module, found);
    const DWORD pixelBytes = 128 * 32 * 3;
    ASSERT_EQ(size, sizeof(BITMAPINFOHEADER) + pixelBytes);
    HGLOBAL loaded = LoadResource(library.module, found);
    ASSERT_NE(loaded, nullptr);
    const auto* bytes = static_cast<const unsigned char*>(LockResource(loaded));
    ASSERT_NE(bytes, nullptr);

    BITMAPINFOHEADER header;
    std::memcpy(&header, bytes, sizeof header);
    EXPECT_EQ(header.biSize, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(header.biWidth, 128);
    EXPECT_EQ(header.biHeight, 32);  // bottom-up rows
    EXPECT_EQ(header.biPlanes, 1);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(header.biClrUsed, 0u);

    // Each of the four 32 x 32 cells carries a drawing (its digit), so no
    // cell is a blank copy of the background.
    const unsigned char* pixels = bytes + sizeof header;
    const int rowBytes = 128 * 3;  // already a multiple of 4
    for (int cell = 0; cell < 4; ++cell) {
        int dark = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = cell * 32; x < cell * 32 + 32; ++x) {
                const unsigned char* p = pixels + y * rowBytes + x * 3;
                if (p[0] + p[1] + p[2] < 3 * 128) ++dark;
            }
        EXPECT_GT(dark, 0) << "cell " << cell << " is blank";
    }
}

#endif  // _WIN32
