// The built plug-in file exports exactly the three entry points, read from
// its bytes by the host's library-file reader (and on Windows also from the
// loaded library), and that reader refuses damaged files instead of reading
// past their end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "host/runtime/LibraryFile.h"

#if defined(_WIN32)
#include "host/platform/WindowsApi.h"
#endif

namespace {

using host::runtime::LibraryExport;
using host::runtime::LibraryFile;
using host::runtime::LibraryFormat;

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool IsPe(const std::vector<uint8_t>& bytes) { return bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z'; }

#if defined(_WIN32)
// The export directory of the loaded library: names, and the number of
// exported functions (an export by ordinal only has no name).
TEST(PluginSymbols, ExportsExactlyTheThreeEntryPoints) {
    char full[MAX_PATH * 4];
    ASSERT_NE(GetFullPathNameA(HX_PLUGIN_PATH, sizeof full, full, nullptr), 0u);
    HMODULE module = LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module, nullptr) << "LoadLibrary error " << GetLastError();
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.Magic, sizeof(void*) == 8 ? IMAGE_NT_OPTIONAL_HDR64_MAGIC
                                                           : IMAGE_NT_OPTIONAL_HDR32_MAGIC);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(entry.VirtualAddress, 0u) << "no export directory";
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::set<std::string> exported;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        exported.insert(reinterpret_cast<const char*>(base + names[i]));
    // The entries of the address table that lead somewhere: a linker may
    // leave the slot of ordinal 0 empty.
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    DWORD used = 0;
    for (DWORD i = 0; i < exports->NumberOfFunctions; ++i) used += functions[i] != 0;
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(exported, (std::set<std::string>{"SetupGlobalAccess", "GetHeaderVersion", "GetDevPlugin"}));
    FreeLibrary(module);
}
#endif  // _WIN32

// The same, read from the file's bytes as a host checks a library before it
// loads it.
TEST(PluginSymbols, FileExportsExactlyTheThreeEntryPoints) {
    LibraryFile file;
    ASSERT_TRUE(file.Open(HX_PLUGIN_PATH)) << file.Error();
    EXPECT_EQ(file.Bits(), sizeof(void*) == 8 ? 64 : 32);
#if defined(_WIN32)
    EXPECT_EQ(file.Format(), LibraryFormat::Pe);
#else
    EXPECT_EQ(file.Format(), LibraryFormat::Elf);
#endif

    std::vector<LibraryExport> exports;
    ASSERT_TRUE(file.Exports(exports)) << file.Error();
    std::set<std::string> exported;
    for (const LibraryExport& e : exports) {
        exported.insert(e.name);
        EXPECT_TRUE(e.function) << e.name;
    }
    EXPECT_EQ(exports.size(), 3u);
    EXPECT_EQ(exported, (std::set<std::string>{"SetupGlobalAccess", "GetHeaderVersion", "GetDevPlugin"}));
    std::string problem;
    EXPECT_TRUE(file.MappedPartsFit(problem)) << problem;
}

// The reader, on the plug-in file: damaged headers are refused, and a file
// cut anywhere is either refused or shows a mapped part outside the file.
TEST(LibraryFileReader, RefusesDamagedFiles) {
    const std::vector<uint8_t> good = FileBytes(HX_PLUGIN_PATH);
    ASSERT_GT(good.size(), 64u);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"text", {'h', 'e', 'l', 'l', 'o', '\n'}});
    cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 40)});
    if (!IsPe(good)) {
        const bool is64 = good[4] == 2;
        cases.push_back({"cut in half", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)});
        std::vector<uint8_t> farHeaders = good;  // section headers claimed past the end
        for (int i = 0; i < (is64 ? 8 : 4); ++i) farHeaders[(is64 ? 0x28 : 0x20) + i] = 0xFF;
        cases.push_back({"section headers past the end", farHeaders});
        std::vector<uint8_t> badNames = good;  // section name table index out of range
        badNames[is64 ? 0x3E : 0x32] = 0xFF;
        badNames[is64 ? 0x3F : 0x33] = 0xFF;
        cases.push_back({"name table index out of range", badNames});
    } else {
        std::vector<uint8_t> farHeader = good;  // PE header claimed past the end
        for (int i = 0; i < 4; ++i) farHeader[0x3C + i] = 0xFF;
        cases.push_back({"PE header past the end", farHeader});
    }
    for (Case& c : cases) {
        LibraryFile file;
        EXPECT_FALSE(file.Parse(c.bytes)) << c.what;
        EXPECT_FALSE(file.Error().empty()) << c.what;
    }

    // Cuts inside what the loader maps (a PE image may carry symbols after
    // its last section, which no loader reads).
    LibraryFile whole;
    ASSERT_TRUE(whole.Parse(good)) << whole.Error();
    std::size_t mapped = 0;
    for (const auto& m : whole.Mappings()) mapped = std::max<std::size_t>(mapped, m.offset + m.fileSize);
    ASSERT_GT(mapped, 64u);
    for (std::size_t cut : {mapped / 64, mapped / 8, mapped / 3, mapped - mapped / 5, mapped - 1}) {
        LibraryFile file;
        std::string problem;
        const bool taken = file.Parse(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut))) &&
                           file.MappedPartsFit(problem);
        EXPECT_FALSE(taken) << "cut at " << cut << " of " << good.size();
        EXPECT_FALSE(file.Error().empty() && problem.empty()) << "cut at " << cut;
    }
}

}  // namespace
