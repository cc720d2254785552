// Checks of the library file: its exports, its header version and its
// toolbar bitmap.
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/runtime/PluginLibrary.h"
#include "host/runtime/HostServices.h"
#include "host/validate/Checks.h"
#include "contract/GlobalAccess.h"

#if defined(_WIN32)
#include "host/platform/WindowsApi.h"
#endif

namespace host::validate {

namespace {

uint32_t U32(const std::vector<unsigned char>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const std::vector<unsigned char>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

#if defined(_WIN32)
// The bitmap resource "IDB_TOOLBAR_GFX", read from the file as data.
bool ReadBitmap(const std::string& path, std::vector<unsigned char>& bitmap, std::string& problem) {
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) {
        problem = "the file cannot be read as a library";
        return false;
    }
    HRSRC resource = FindResourceA(module, "IDB_TOOLBAR_GFX", MAKEINTRESOURCEA(2));
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (data) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        bitmap.assign(bytes, bytes + SizeofResource(module, resource));
    }
    FreeLibrary(module);
    if (!data) problem = "no bitmap resource named IDB_TOOLBAR_GFX";
    return data != nullptr;
}
#else
uint64_t U64(const std::vector<unsigned char>& b, size_t at) { return U32(b, at) | uint64_t(U32(b, at + 4)) << 32; }

// The section ".toolbar_gfx" of an ELF file (32- or 64-bit, little-endian),
// every offset checked against the file's size.
bool ReadBitmap(const std::string& path, std::vector<unsigned char>& bitmap, std::string& problem) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 64 || std::memcmp(file.data(), "\x7F" "ELF", 4) != 0 || file[5] != 1) {
        problem = "not a little-endian ELF file";
        return false;
    }
    const bool wide = file[4] == 2;
    const uint64_t tableAt = wide ? U64(file, 0x28) : U32(file, 0x20);
    const uint16_t entrySize = U16(file, wide ? 0x3A : 0x2E);
    const uint16_t count = U16(file, wide ? 0x3C : 0x30);
    const uint16_t namesIndex = U16(file, wide ? 0x3E : 0x32);
    if (entrySize < (wide ? 64 : 40) || namesIndex >= count || tableAt > file.size() ||
        uint64_t(entrySize) * count > file.size() - tableAt) {
        problem = "the section table lies outside the file";
        return false;
    }
    auto section = [&](uint16_t i, uint64_t& offset, uint64_t& size, uint32_t& name) {
        const size_t at = static_cast<size_t>(tableAt + uint64_t(i) * entrySize);
        name = U32(file, at);
        offset = wide ? U64(file, at + 0x18) : U32(file, at + 0x10);
        size = wide ? U64(file, at + 0x20) : U32(file, at + 0x14);
        return offset <= file.size() && size <= file.size() - offset;
    };
    uint64_t namesAt = 0, namesSize = 0;
    uint32_t ignored = 0;
    if (!section(namesIndex, namesAt, namesSize, ignored)) {
        problem = "the section names lie outside the file";
        return false;
    }
    const char kName[] = ".toolbar_gfx";
    for (uint16_t i = 0; i < count; ++i) {
        uint64_t offset = 0, size = 0;
        uint32_t name = 0;
        if (!section(i, offset, size, name) || name + sizeof kName > namesSize) continue;
        if (std::memcmp(file.data() + namesAt + name, kName, sizeof kName) != 0) continue;
        bitmap.assign(file.begin() + static_cast<std::ptrdiff_t>(offset),
                      file.begin() + static_cast<std::ptrdiff_t>(offset + size));
        return true;
    }
    problem = "no section .toolbar_gfx";
    return false;
}
#endif

}  // namespace

Outcome CheckFileExports(const Subject& subject) {
    std::string error;
    if (!runtime::PluginLibrary::Open(subject.pluginPath, error)) return Outcome::Fail(error);
    return Outcome::Pass();
}

Outcome CheckFileVersion(const Subject& subject) {
    std::string error;
    std::unique_ptr<runtime::PluginLibrary> library = runtime::PluginLibrary::Open(subject.pluginPath, error);
    if (!library) return Outcome::Skip(error);
    runtime::HostServices& services = runtime::HostServices::Instance();
    services.EnsurePagingFolder();
    library->SetupGlobalAccess()(services.Table());
    const int32_t version = library->GetHeaderVersion()();
    if (version != kHeaderVersion)
        return Outcome::Fail("GetHeaderVersion answers " + std::to_string(version) + ", not " +
                             std::to_string(kHeaderVersion));
    return Outcome::Pass();
}

Outcome CheckFileBitmap(const Subject& subject) {
    std::vector<unsigned char> bitmap;
    std::string problem;
    if (!ReadBitmap(subject.pluginPath, bitmap, problem)) return Outcome::Fail("toolbar bitmap: " + problem);
    if (bitmap.size() < 40 || U32(bitmap, 0) < 40)
        return Outcome::Fail("toolbar bitmap: " + std::to_string(bitmap.size()) + " bytes, no BITMAPINFOHEADER");
    const int32_t width = static_cast<int32_t>(U32(bitmap, 4));
    const int32_t height = static_cast<int32_t>(U32(bitmap, 8));
    const uint16_t planes = U16(bitmap, 12), depth = U16(bitmap, 14);
    const uint32_t compression = U32(bitmap, 16);
    const std::string shape = std::to_string(width) + " x " + std::to_string(height) + ", " +
                              std::to_string(depth) + " bits";
    if (planes != 1 || depth != 24 || compression != 0)
        return Outcome::Fail("toolbar bitmap " + shape + ", compression " + std::to_string(compression) +
                             ": needs 24 bits, one plane, no compression");
    if (height != 32 || width <= 0 || width % 32 != 0)
        return Outcome::Fail("toolbar bitmap " + shape + ": needs 32 rows (bottom-up) of 32 x 32 cells");
    const uint64_t pixels = uint64_t((uint32_t(width) * 3 + 3) / 4 * 4) * 32;
    if (bitmap.size() < U32(bitmap, 0) + pixels)
        return Outcome::Fail("toolbar bitmap " + shape + ": " + std::to_string(bitmap.size()) +
                             " bytes hold less than its pixels");
    std::string error;
    std::unique_ptr<runtime::PluginLibrary> library = runtime::PluginLibrary::Load(subject.pluginPath, error);
    if (!library) return Outcome::Fail("toolbar bitmap " + shape + ", but the catalogue cannot be read: " + error);
    const int32_t cells = width / 32;
    const int32_t entries = static_cast<int32_t>(library->Catalogue().size());
    if (cells != entries)
        return Outcome::Fail("toolbar bitmap of " + std::to_string(cells) + " cells for " + std::to_string(entries) +
                             " catalogue entries");
    return Outcome::Pass(shape);
}

}  // namespace host::validate
