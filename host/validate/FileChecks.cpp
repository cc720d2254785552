// Checks of the library file: its exports, its header version and its
// toolbar bitmap, read from the file by the host's library-file reader.
#include <cstring>
#include <vector>

#include "contract/GlobalAccess.h"
#include "host/paging/PageFiles.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/LibraryFile.h"
#include "host/runtime/PluginLibrary.h"
#include "host/validate/Checks.h"

namespace host::validate {

namespace {

// Puts the value together byte by byte, lowest first, so the result does not depend on the
// machine's byte order: 28 00 00 00 in hex gives 40. The index is not checked, so the caller must
// make sure that four bytes are there.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

const char* const kExports[] = {"SetupGlobalAccess", "GetHeaderVersion", "GetDevPlugin"};

}  // namespace

// Reads the export table from the file first, so a missing name is reported without running
// plug-in code, and opens the library after that. Additional exports do not fail the check; they
// are listed in the note of a pass.
Outcome CheckFileExports(const Subject& subject) {
    runtime::LibraryFile file;
    std::vector<runtime::LibraryExport> exports;
    if (!file.Open(subject.pluginPath) || !file.Exports(exports)) return Outcome::Fail(file.Error());
    std::string others;
    for (const runtime::LibraryExport& e : exports) {
        bool ours = false;
        for (const char* name : kExports) ours = ours || e.name == name;
        // An export without a name is known by its number alone and is listed as "an ordinal".
        if (!ours) others += (others.empty() ? "" : ", ") + (e.name.empty() ? std::string("an ordinal") : e.name);
    }
    for (const char* name : kExports) {
        const runtime::LibraryExport* found = nullptr;
        for (const runtime::LibraryExport& e : exports)
            if (e.name == name) found = &e;
        if (!found) return Outcome::Fail(std::string("the export table has no ") + name);
        if (!found->function) return Outcome::Fail(std::string(name) + " is exported, but not as a function");
    }
    // And the system's loader finds them.
    std::string error;
    if (!runtime::PluginLibrary::Open(subject.pluginPath, error)) return Outcome::Fail(error);
    return Outcome::Pass(others.empty() ? std::string() : "it also exports " + others);
}

Outcome CheckFileVersion(const Subject& subject) {
    std::string error;
    std::unique_ptr<runtime::PluginLibrary> library = runtime::PluginLibrary::Open(subject.pluginPath, error);
    // Skipped and not failed, because CheckFileExports makes the same Open call and already fails
    // when it does not work.
    if (!library) return Outcome::Skip(error);
    runtime::HostServices& services = runtime::HostServices::Instance();
    paging::PageFiles::Instance().EnsureFolder();
    // The plug-in gets the host's table before its version is asked for, and the paging folder is
    // ensured before that, so services are in place by the first call.
    library->SetupGlobalAccess()(services.Table());
    const int32_t version = library->GetHeaderVersion()();
    if (version != kHeaderVersion)
        return Outcome::Fail("GetHeaderVersion answers " + std::to_string(version) + ", not " +
                             std::to_string(kHeaderVersion));
    return Outcome::Pass();
}

Outcome CheckFileBitmap(const Subject& subject) {
    runtime::LibraryFile file;
    std::vector<uint8_t> bitmap;
    if (!file.Open(subject.pluginPath) || !file.ToolbarBitmap(bitmap))
        return Outcome::Fail("toolbar bitmap: " + file.Error());
    // The size is tested first, since reading the header's own length needs four bytes. Forty
    // bytes also cover the later reads, which end at byte 20. A longer header is accepted, and its
    // stated length is used to find the pixels.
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
    // The height is signed: a negative one means rows stored top-down, and it is refused here
    // along with other heights. A width of 96 makes three cells.
    if (height != 32 || width <= 0 || width % 32 != 0)
        return Outcome::Fail("toolbar bitmap " + shape + ": needs 32 rows (bottom-up) of 32 x 32 cells");
    const uint64_t pixels = uint64_t((uint32_t(width) * 3 + 3) / 4 * 4) * 32;
    // For a width of 96 and a 40-byte header, a row takes 288 bytes and 32 rows take 9216, so at
    // least 9256 bytes are needed. Extra bytes at the end are accepted.
    if (bitmap.size() < U32(bitmap, 0) + pixels)
        return Outcome::Fail("toolbar bitmap " + shape + ": " + std::to_string(bitmap.size()) +
                             " bytes hold less than its pixels");
    std::string error;
    // Loaded last, so that a bad bitmap is reported as such even when the plug-in would not load.
    std::unique_ptr<runtime::PluginLibrary> library = runtime::PluginLibrary::Load(subject.pluginPath, error);
    if (!library) return Outcome::Fail("toolbar bitmap " + shape + ", but the catalogue cannot be read: " + error);
    const int32_t cells = width / 32;
    const int32_t entries = static_cast<int32_t>(library->Catalogue().size());
    // The toolbar has one cell for each catalogue entry, so a 96-wide bitmap needs exactly three
    // entries.
    if (cells != entries)
        return Outcome::Fail("toolbar bitmap of " + std::to_string(cells) + " cells for " + std::to_string(entries) +
                             " catalogue entries");
    return Outcome::Pass(shape);
}

}  // namespace host::validate
