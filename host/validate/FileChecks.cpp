// Checks of the library file: its exports, its header version and its
// toolbar bitmap.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "contract/GlobalAccess.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/LibraryFile.h"
#include "host/runtime/PluginLibrary.h"
#include "host/validate/Checks.h"

namespace host::validate {

namespace {

uint32_t U32(const std::vector<unsigned char>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const std::vector<unsigned char>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// The toolbar bitmap as the host's library-file reader finds it in the file.
bool ReadBitmap(const std::string& path, std::vector<unsigned char>& bitmap, std::string& problem) {
    runtime::LibraryFile file;
    std::vector<uint8_t> bytes;
    if (!file.Open(path) || !file.ToolbarBitmap(bytes)) {
        problem = file.Error();
        return false;
    }
    bitmap.assign(bytes.begin(), bytes.end());
    return true;
}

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
