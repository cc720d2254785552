/*
 * Packs a project into one byte string and unpacks it again, checking the bytes before the caller
 * sees a result. Writing appends length-prefixed fields in a fixed order, then an end mark and a
 * checksum, and hands the string over for an atomic write. Reading verifies mark, version and
 * checksum first, then walks the same order with a bounds-checked cursor, so a change to the field
 * order must be made on both sides. Device state passes through as opaque text: capture fills it
 * from a device before writing, and restore feeds it back after reading.
 */
#include "host/graph/ProjectFile.h"
#include "host/graph/JsonText.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <zlib.h>

#include <nlohmann/json.hpp>

#include "contract/Device.h"
#include "host/output/AtomicFile.h"
#include "host/platform/WholeFile.h"
#include "host/runtime/DeviceIds.h"
#include "kit/StreamIO.h"

namespace host::graph {

namespace {

constexpr char kMagic[4] = {'H', 'X', 'P', 'F'};
constexpr char kEnd[4] = {'H', 'X', 'P', 'E'};
constexpr unsigned char kVersion = 3;
// Version 2 had no plug-in records; such files are still read.
constexpr unsigned char kVersionWithoutRecords = 2;
// Version 1 had no checksum; such files are refused with that reason.
constexpr unsigned char kVersionWithoutChecksum = 1;
// Size of the trailing CRC-32, which the checksum itself does not cover.
constexpr size_t kChecksumBytes = 4;

// Runs zlib's CRC-32 over the data, carrying the value from piece to piece. Empty input gives the
// starting value, 0.
uint32_t Checksum(const char* data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt: feed large contents in pieces.
    while (size > 0) {
        // At most 1 GiB a piece, which fits a 32-bit uInt: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
        const uInt piece = static_cast<uInt>(size > (1u << 30) ? (1u << 30) : size);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), piece);
        data += piece;
        size -= piece;
    }
    return static_cast<uint32_t>(crc);
}

// A four-byte little-endian number appended to, or read from, the file's
// bytes with the kit's field writer and reader.
void PutU32(std::string& out, uint32_t v) {
    std::ostringstream field(std::ios::binary);
    hxkit::WriteU32(field, v);
    out += field.str();
}

// The caller makes sure that four bytes exist at `at`; substr throws when `at` lies past the end.
// Bytes 01 02 00 00 read as 513.
uint32_t GetU32(const std::string& bytes, size_t at) {
    std::istringstream field(bytes.substr(at, 4), std::ios::binary);
    uint32_t v = 0;
    hxkit::ReadU32(field, v);
    return v;
}

// The length counts bytes, not characters, and nothing ends the text, so binary device forms
// containing zero bytes pass unchanged.
void PutText(std::string& out, const std::string& text) {
    PutU32(out, static_cast<uint32_t>(text.size()));
    out += text;
}

// Reads fields in sequence and keeps pos_ at or below the size, so that size minus pos_ cannot
// wrap. It holds references: both the bytes and the path must outlive it. A failed read returns
// false with `error` set, and parsing stops there.
class Cursor {
public:
    Cursor(const std::string& bytes, const std::string& path) : bytes_(bytes), path_(path) {}

    bool U32(uint32_t& v, const char* what, std::string& error) {
        if (bytes_.size() - pos_ < 4) return Short(what, error);
        v = GetU32(bytes_, pos_);
        pos_ += 4;
        return true;
    }
    bool Text(std::string& text, const char* what, std::string& error) {
        uint32_t n = 0;
        if (!U32(n, what, error)) return false;
        // Comparing with what is left, rather than adding n to pos_, avoids overflow: with 10
        // bytes left and a damaged n of 4294967295, the text is refused before anything is
        // allocated.
        if (bytes_.size() - pos_ < n) return Short(what, error);
        text.assign(bytes_, pos_, n);
        pos_ += n;
        return true;
    }
    // Takes arrays of exactly four chars, which carry no terminating zero, hence memcmp. Too few
    // bytes is reported as a cut file, other bytes as a foreign one.
    bool Mark(const char (&mark)[4], const char* what, std::string& error) {
        if (bytes_.size() - pos_ < 4) return Short(what, error);
        if (std::memcmp(bytes_.data() + pos_, mark, 4) != 0) {
            error = path_ + ": not a project file of this host (" + what + " missing)";
            return false;
        }
        pos_ += 4;
        return true;
    }
    bool Byte(unsigned char& b, const char* what, std::string& error) {
        if (pos_ >= bytes_.size()) return Short(what, error);
        b = static_cast<unsigned char>(bytes_[pos_++]);
        return true;
    }
    size_t Remaining() const { return bytes_.size() - pos_; }

private:
    // Returns false so that a reader can set the message and fail in one statement.
    bool Short(const char* what, std::string& error) {
        error = path_ + ": the project file is cut short (at the " + what + ")";
        return false;
    }
    const std::string& bytes_;
    const std::string& path_;
    size_t pos_ = 0;
};

// Keys each file by its width as text, "32" or "64", since JSON object keys are strings. Two
// records of one width in a plug-in would collapse to the later one. No plug-ins gives "[]".
std::string RecordsJson(const std::vector<PluginRecord>& plugins) {
    nlohmann::json list = nlohmann::json::array();
    for (const PluginRecord& p : plugins) {
        nlohmann::json files = nlohmann::json::object();
        for (const PluginFileRecord& f : p.files)
            files[std::to_string(f.bits)] = {{"path", f.path}, {"full", f.full}, {"size", f.size}, {"crc32", f.crc32}};
        list.push_back({{"name", p.name}, {"files", files}});
    }
    bool replaced = false;  // the graph beside it says so
    return JsonText(list, -1, replaced);
}

// Appends records as it goes, so on false `plugins` may hold some of them; the caller passes a
// local project that it then drops. Keys beyond those tested are ignored.
bool ParseRecords(const std::string& text, std::vector<PluginRecord>& plugins) {
    // With exceptions off, malformed text yields a discarded value, which is not an array and so
    // fails the next test.
    const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) return false;
    for (const nlohmann::json& p : list) {
        // contains has to come before each [] here: on a const JSON object, [] requires the key to
        // exist.
        if (!p.is_object() || !p.contains("name") || !p["name"].is_string() || !p.contains("files") ||
            !p["files"].is_object())
            return false;
        PluginRecord record;
        record.name = p["name"].get<std::string>();
        for (const auto& [bits, f] : p["files"].items()) {
            // The checksum is compared as 64 bits before it is narrowed; otherwise 4294967296
            // would pass as 0. Negative or fractional sizes fail is_number_unsigned.
            if ((bits != "32" && bits != "64") || !f.is_object() || !f.contains("path") || !f["path"].is_string() ||
                !f.contains("full") || !f["full"].is_string() ||
                !f.contains("size") || !f["size"].is_number_unsigned() || !f.contains("crc32") ||
                !f["crc32"].is_number_unsigned() || f["crc32"].get<uint64_t>() > UINT32_MAX)
                return false;
            record.files.push_back({bits == "32" ? 32 : 64, f["path"].get<std::string>(), f["full"].get<std::string>(),
                                    f["size"].get<uint64_t>(),
                                    static_cast<uint32_t>(f["crc32"].get<uint64_t>())});
        }
        plugins.push_back(std::move(record));
    }
    return true;
}

}  // namespace

// Returns the first match as a pointer into `files`, valid only while that vector is neither
// changed nor destroyed.
const PluginFileRecord* PluginRecord::File(int bits) const {
    for (const PluginFileRecord& f : files)
        if (f.bits == bits) return &f;
    return nullptr;
}

// Compares names as exact text, so another spelling of the same path does not match. The pointer
// lives as long as `plugins` stays unchanged.
const PluginRecord* ProjectData::Plugin(const std::string& name) const {
    for (const PluginRecord& p : plugins)
        if (p.name == name) return &p;
    return nullptr;
}

// Reads the file in 64 KiB pieces and carries the CRC along, so large files need little memory.
// The outputs are assigned only on success. An empty file succeeds with size 0 and CRC 0.
bool IdentifyFile(const std::string& path, uint64_t& size, uint32_t& crc32) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> buffer(1 << 16);
    uint64_t total = 0;
    uint32_t crc = Checksum(nullptr, 0);
    uLong running = crc;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the fail bit, yet its bytes count: 100000
        // bytes arrive as 65536 and then 34464.
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        // The parameter crc32 hides zlib's function of that name, hence the leading ::.
        running = ::crc32(running, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
        total += static_cast<uint64_t>(got);
    }
    // Reaching the end sets the fail bit as well, so only bad() tells a real read error from a
    // normal finish.
    if (in.bad()) return false;
    size = total;
    crc32 = static_cast<uint32_t>(running);
    return true;
}

// Always writes the current format, whatever project.version says: a project read as version 2 is
// saved as version 3 with an empty record list.
bool WriteProject(const std::string& path, const ProjectData& project, std::string& error) {
    std::string bytes(kMagic, 4);
    bytes.push_back(static_cast<char>(kVersion));
    PutText(bytes, project.graphJson);
    PutText(bytes, RecordsJson(project.plugins));
    PutU32(bytes, static_cast<uint32_t>(project.devices.size()));
    for (const SavedDevice& d : project.devices) {
        PutText(bytes, d.name);
        PutText(bytes, d.settings);
        PutText(bytes, d.outputs);
    }
    bytes.append(kEnd, 4);
    // The checksum is computed before PutU32 appends to the string, so it covers the end mark but
    // not itself.
    PutU32(bytes, Checksum(bytes.data(), bytes.size()));
    return output::WriteFileAtomically(path, bytes.data(), bytes.size(), error);
}

bool ParseProject(const std::string& file, const std::string& path, ProjectData& project,
                  std::string& error) {
    // The mark and the version first (a foreign or older file is named as
    // such), then the checksum over everything before it, before any field
    // is believed.
    // A graph file given where a project belongs: say which command takes it.
    const size_t first = file.find_first_not_of(" \t\r\n");
    // Leading white space is skipped, so an indented graph file is recognised too. An empty file
    // falls through and is reported as cut short by the mark check.
    if (first != std::string::npos && file[first] == '{' && file.compare(0, 4, kMagic, 4) != 0) {
        error = path + ": is a graph file (JSON), not a project file: hxhost run builds it (hxhost save "
                "saves it as a project)";
        return false;
    }
    // This cursor serves only for the first five bytes; the fields are read by a second one.
    Cursor head(file, path);
    unsigned char version = 0;
    if (!head.Mark(kMagic, "file mark", error) || !head.Byte(version, "format version", error))
        return false;
    if (version == kVersionWithoutChecksum) {
        error = path + ": project format version 1 was saved before projects carried a checksum, "
                "and this host reads only checksummed projects (version " + std::to_string(kVersion) +
                "): save the project again from its graph file";
        return false;
    }
    if (version != kVersion && version != kVersionWithoutRecords) {
        error = path + ": project format version " + std::to_string(version) +
                " is not known to this host (it reads version " + std::to_string(kVersion) + ")";
        return false;
    }
    // The least possible is 5 + 4 + 4 = 13 bytes: mark and version, end mark, checksum. This also
    // keeps the subtraction below from wrapping.
    if (file.size() < 5 + sizeof(kEnd) + kChecksumBytes) {
        error = path + ": the project file is cut short (at the checksum)";
        return false;
    }
    const size_t covered = file.size() - kChecksumBytes;
    const uint32_t stored = GetU32(file, covered);
    if (stored != Checksum(file.data(), covered)) {
        error = path + ": the project file is damaged (its checksum does not match its content)";
        return false;
    }
    // Dropping the checksum from the copy lets the end mark be the last thing the cursor finds.
    const std::string bytes = file.substr(0, covered);
    Cursor in(bytes, path);
    // Filled apart from `project`, which stays untouched whenever parsing fails.
    ProjectData parsed;
    if (!in.Mark(kMagic, "file mark", error) || !in.Byte(version, "format version", error))
        return false;
    parsed.version = version;
    uint32_t count = 0;
    if (!in.Text(parsed.graphJson, "graph", error)) return false;
    // Version 2 has no such field, so its plug-in list stays empty.
    if (version >= 3) {
        std::string records;
        if (!in.Text(records, "plug-in records", error)) return false;
        if (!ParseRecords(records, parsed.plugins)) {
            error = path + ": the project file is damaged (its plug-in records are not what this host writes)";
            return false;
        }
    }
    if (!in.U32(count, "device count", error)) return false;
    // Each device takes at least 12 bytes; a count beyond that is damage.
    if (count > in.Remaining() / 12) {
        error = path + ": the project file is damaged (it claims " + std::to_string(count) + " devices)";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        SavedDevice d;
        if (!in.Text(d.name, "device name", error) || !in.Text(d.settings, "device settings", error) ||
            !in.Text(d.outputs, "device results", error))
            return false;
        parsed.devices.push_back(std::move(d));
    }
    if (!in.Mark(kEnd, "end mark", error)) return false;
    if (in.Remaining() != 0) {
        error = path + ": the project file has " + std::to_string(in.Remaining()) +
                " unexpected bytes after its end";
        return false;
    }
    project = std::move(parsed);
    return true;
}

// Parses only when the whole file was read; either step leaves its own reason in `error`.
bool ReadProject(const std::string& path, ProjectData& project, std::string& error) {
    std::string bytes;
    return platform::ReadWholeFile(path, "project file", bytes, error) && ParseProject(bytes, path, project, error);
}

// Both forms are collected before either is stored, so a failure leaves `saved` as it was. The
// stream is tested too, since a device may return true although a write failed.
bool CaptureDevice(Device* device, SavedDevice& saved, std::string& error) {
    std::ostringstream settings(std::ios::binary), outputs(std::ios::binary);
    if (!device->Save(settings) || !settings) {
        error = "the device did not save its settings";
        return false;
    }
    if (!device->SaveOutputs(outputs) || !outputs) {
        error = "the device did not save its results";
        return false;
    }
    saved.settings = settings.str();
    saved.outputs = outputs.str();
    return true;
}

// Settings go in before results. If the results are refused, the device keeps the loaded settings
// and its identifier stays reserved, so the caller has to deal with a half-restored device.
bool RestoreDevice(Device* device, const SavedDevice& saved, std::string& error) {
    std::istringstream settings(saved.settings, std::ios::binary);
    if (!device->Load(settings)) {
        error = std::string("the saved settings do not load into a ") + device->GetName();
        return false;
    }
    // The device keeps the identifier it was saved with, which ties its saved
    // results to it; devices created later must not be given the same one.
    runtime::DeviceIds::Instance().Reserve(device->deviceId);
    std::istringstream outputs(saved.outputs, std::ios::binary);
    if (!device->LoadOutputs(outputs)) {
        error = std::string("the saved results do not load into this ") + device->GetName();
        return false;
    }
    return true;
}

}  // namespace host::graph
