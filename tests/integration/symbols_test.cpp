// The built plug-in file exports exactly the three entry points, and the ELF
// reader behind these checks refuses damaged files instead of reading past
// their end.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/integration/ElfImage.h"

namespace {

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

}  // namespace
