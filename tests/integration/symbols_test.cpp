// The built plug-in file exports exactly the three entry points, and the ELF
// reader behind these checks refuses damaged files instead of reading past
// their end. On Windows the exports are read from the loaded library.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/ElfImage.h"

#if defined(_WIN32)
#include "host/platform/WindowsApi.h"
#endif

namespace {

[[maybe_unused]] std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
    EXPECT_EQ(exports->NumberOfFunctions, 3u);
    EXPECT_EQ(exported, (std::set<std::string>{"SetupGlobalAccess", "GetHeaderVersion", "GetDevPlugin"}));
    FreeLibrary(module);
}
#else
TEST(PluginSymbols, ExportsExactlyTheThreeEntryPoints) {
    elf::Image image;
    ASSERT_TRUE(image.Open(HX_PLUGIN_PATH)) << image.Error();
    EXPECT_EQ(image.Is64(), sizeof(void*) == 8);

    std::vector<elf::Symbol> symbols;
    ASSERT_TRUE(image.DynamicSymbols(symbols)) << image.Error();
    std::set<std::string> exported;
    for (const elf::Symbol& s : symbols) {
        bool defined = s.sectionIndex != 0;
        bool visible = (s.binding == elf::kBindGlobal || s.binding == elf::kBindWeak) && s.visibility == 0;
        if (!defined || !visible) continue;
        exported.insert(s.name);
        EXPECT_EQ(s.type, elf::kTypeFunction) << s.name;
    }
    EXPECT_EQ(exported, (std::set<std::string>{"SetupGlobalAccess", "GetHeaderVersion", "GetDevPlugin"}));
}

// The ELF reader, on the ELF plug-in file.
TEST(ElfReader, RefusesDamagedFiles) {
    const std::vector<uint8_t> good = FileBytes(HX_PLUGIN_PATH);
    ASSERT_GT(good.size(), 64u);
    const bool is64 = good[4] == 2;

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"text", {'h', 'e', 'l', 'l', 'o', '\n'}});
    cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 40)});
    cases.push_back({"cut in half", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)});
    std::vector<uint8_t> farHeaders = good;  // section headers claimed past the end
    for (int i = 0; i < (is64 ? 8 : 4); ++i) farHeaders[(is64 ? 0x28 : 0x20) + i] = 0xFF;
    cases.push_back({"section headers past the end", farHeaders});
    std::vector<uint8_t> badNames = good;  // section name table index out of range
    badNames[is64 ? 0x3E : 0x32] = 0xFF;
    badNames[is64 ? 0x3F : 0x33] = 0xFF;
    cases.push_back({"name table index out of range", badNames});

    for (Case& c : cases) {
        elf::Image image;
        EXPECT_FALSE(image.Parse(c.bytes)) << c.what;
        EXPECT_FALSE(image.Error().empty()) << c.what;
    }
}
#endif  // _WIN32

}  // namespace
