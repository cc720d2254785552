// A plug-in file of the other width (32-bit for the 64-bit program and the
// reverse) or of the other system's format is refused with what it is,
// read from the file, before the system's loader is asked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/platform/TempFolder.h"
#include "host/runtime/PluginLibrary.h"

namespace {

namespace fs = std::filesystem;

void Put(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int size) {
    if (bytes.size() < at + static_cast<size_t>(size)) bytes.resize(at + static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// The smallest well-formed ELF shared object of that width for x86: its
// header, a null section and the section name table.
std::vector<uint8_t> ElfOfWidth(int bits) {
    const bool is64 = bits == 64;
    const size_t header = is64 ? 64 : 52, entry = is64 ? 64 : 40;
    std::vector<uint8_t> b(header, 0);
    std::memcpy(b.data(), "\x7f" "ELF", 4);
    b[4] = is64 ? 2 : 1;  // class
    b[5] = 1;             // little-endian
    b[6] = 1;
    Put(b, 16, 3, 2);                  // shared object
    Put(b, 18, is64 ? 62 : 3, 2);      // x86-64 or x86
    Put(b, 20, 1, 4);
    Put(b, is64 ? 0x28 : 0x20, header, is64 ? 8 : 4);  // section headers right after
    Put(b, is64 ? 0x34 : 0x28, header, 2);
    Put(b, is64 ? 0x3A : 0x2E, entry, 2);
    Put(b, is64 ? 0x3C : 0x30, 2, 2);  // two sections
    Put(b, is64 ? 0x3E : 0x32, 1, 2);  // the second names them
    const char names[] = "\0.shstrtab";
    const size_t namesAt = header + 2 * entry;
    b.resize(namesAt, 0);
    const size_t second = header + entry;
    Put(b, second, 1, 4);  // ".shstrtab"
    Put(b, second + 4, 3, 4);  // string table
    Put(b, second + (is64 ? 24 : 16), namesAt, is64 ? 8 : 4);
    Put(b, second + (is64 ? 32 : 20), sizeof names, is64 ? 8 : 4);
    b.insert(b.end(), names, names + sizeof names);
    return b;
}

// The smallest well-formed PE image of that width: DOS header, PE header,
// an optional header with its sixteen data directories, no sections.
std::vector<uint8_t> PeOfWidth(int bits) {
    const bool is64 = bits == 64;
    std::vector<uint8_t> b(0x40, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put(b, 0x3C, 0x40, 4);
    b.resize(0x40 + 24, 0);
    std::memcpy(b.data() + 0x40, "PE\0\0", 4);
    Put(b, 0x44, is64 ? 0x8664 : 0x14C, 2);
    const size_t optionalSize = (is64 ? 112 : 96) + 16 * 8;
    Put(b, 0x40 + 20, optionalSize, 2);
    const size_t optional = 0x40 + 24;
    b.resize(optional + optionalSize, 0);
    Put(b, optional, is64 ? 0x20B : 0x10B, 2);
    Put(b, optional + 60, optional + optionalSize, 4);  // size of the headers
    Put(b, optional + (is64 ? 108 : 92), 16, 4);        // data directories
    return b;
}

}  // namespace

TEST(PluginWidth, AnotherWidthOrFormatIsNamedFromTheFile) {
    const std::string folder = host::platform::MakeTempFolder("hx_plugin_width");
    ASSERT_FALSE(folder.empty());
    const int bits = static_cast<int>(sizeof(void*) * 8);
    const int other = bits == 64 ? 32 : 64;
#if defined(_WIN32)
    const std::vector<uint8_t> otherWidth = PeOfWidth(other), otherFormat = ElfOfWidth(bits);
    const std::string formatText = "is a Linux library (ELF file); this program loads Windows libraries";
#else
    const std::vector<uint8_t> otherWidth = ElfOfWidth(other), otherFormat = PeOfWidth(bits);
    const std::string formatText = "is a Windows library (PE image); this program loads Linux libraries";
#endif
    struct Case {
        const char* name;
        const std::vector<uint8_t>& bytes;
        std::string message;
    } cases[] = {
        {"other-width.lib", otherWidth,
         "is a " + std::to_string(other) + "-bit library; this program is " + std::to_string(bits) + "-bit"},
        {"other-format.lib", otherFormat, formatText},
    };
    for (const Case& c : cases) {
        const std::string path = (fs::path(folder) / c.name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()),
                                                     static_cast<std::streamsize>(c.bytes.size()));
        std::string error;
        EXPECT_EQ(host::runtime::PluginLibrary::Open(path, error), nullptr) << c.name;
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
