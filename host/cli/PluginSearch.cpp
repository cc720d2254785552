/*
 * Finds the plug-in library that a graph, a project or the command line refers to. A name is
 * widened into the file names it may have on this system, these are placed in the folders to
 * search, and the list is tried from the front, so its order decides between several copies.
 * FindPlugin settles for the best file present. FindProjectPlugin, when the project has a record
 * of the file, accepts only one with the same size and CRC-32. CheckGivenPlugin makes that
 * comparison for a file the user chose, but only reports a difference.
 */
#include "host/cli/PluginSearch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "host/graph/GraphFile.h"
#include "host/graph/ProjectFile.h"
#include "host/platform/System.h"
#include "host/runtime/LibraryFile.h"

namespace host::cli {

namespace fs = std::filesystem;

namespace {

// stat follows symbolic links, so a link to a library counts; a folder or a path that cannot be
// examined does not.
bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string FolderOf(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

// Gives the names to try without repeats, the text itself first, so the list is never empty. On a
// 64-bit host whose native suffix is .so, "fx/erode.dll" gives itself and "fx/erode.so";
// "fx/erode" gives itself, a name ending in "64.so", and "fx/erode.so".
std::vector<std::string> PluginFileNames(const std::string& text) {
    const std::string native = fs::path(HX_PLUGIN_FILE_NAME).extension().string();
    const bool wide = sizeof(void*) == 8;
    const fs::path written(text);
    const std::string folder = written.parent_path().string();
    auto in = [&](const std::string& file) { return folder.empty() ? file : (fs::path(folder) / file).string(); };
    std::string stem = written.filename().string();
    const std::string suffix = written.extension().string();
    const bool library = suffix == ".so" || suffix == ".dll" || suffix == ".dylib";
    // Only a known library suffix is cut off, so a name such as "erode.v2" keeps its last part.
    if (library) stem.resize(stem.size() - suffix.size());
    const bool ends64 = stem.size() > 2 && stem.compare(stem.size() - 2, 2, "64") == 0;
    const std::string widthFile = in(host::graph::PluginName(text) + (wide ? "64" : "") + native);
    std::vector<std::string> names = {text};
    // A name alone (no suffix) is the plug-in: this width's file of it. A
    // 64-bit file's name (NAME64) names NAME in a 32-bit host.
    if (!library || (ends64 && !wide)) names.push_back(widthFile);
    names.push_back(in(stem + native));
    std::vector<std::string> unique;
    for (const std::string& name : names)
        if (std::find(unique.begin(), unique.end(), name) == unique.end()) unique.push_back(name);
    return unique;
}

namespace {

// Where a plug-in named `text` may be: each of its file names as given (or
// relative to `baseFolder`), in the working folder, and beside the program.
std::vector<std::string> Candidates(const std::string& text, const std::string& baseFolder) {
    // Empty text stands for the default file name, which is then not looked for in baseFolder. One
    // file name is tried in all its places before the next has its turn. For an absolute path the
    // bare file name is still tried beside the program.
    const std::string name = text.empty() ? std::string(HX_PLUGIN_FILE_NAME) : text;
    std::vector<std::string> list;
    for (const std::string& file : PluginFileNames(name)) {
        if (fs::path(file).is_absolute()) {
            list.push_back(file);
        } else {
            if (!text.empty()) list.push_back((fs::path(baseFolder) / file).string());
            list.push_back(file);
        }
        const std::string beside = platform::ProgramFolder();
        if (!beside.empty()) list.push_back((fs::path(beside) / fs::path(file).filename()).string());
    }
    return list;
}

// A library file of this host's system and width.
bool Loadable(const std::string& path) {
#if defined(_WIN32)
    const auto format = runtime::LibraryFormat::Pe;
#else
    const auto format = runtime::LibraryFormat::Elf;
#endif
    runtime::LibraryFile file;
    // IsFile comes first so that only regular files are opened. Bits is compared with the pointer
    // size in bits, 64 for 8-byte pointers.
    return IsFile(path) && file.Open(path) && file.Format() == format && file.Bits() == int(sizeof(void*) * 8);
}

// The first loadable candidate, else the first file of any kind (for the
// loader to say what it is), else the first thing there (a folder, which
// the loader names too); empty when nothing is there at all.
std::string Pick(const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates)
        if (Loadable(c)) return c;
    for (const std::string& c : candidates)
        if (IsFile(c)) return c;
    // With an error code passed in, exists does not throw for a path it cannot examine; that path
    // counts as absent.
    std::error_code unknown;
    for (const std::string& c : candidates)
        if (fs::exists(c, unknown)) return c;
    return {};
}

std::string Places(const std::vector<std::string>& candidates) {
    std::vector<std::string> seen;
    std::string places;
    for (const std::string& c : candidates) {
        // Normalising works on the text alone, so "./a.so" and "a.so" are named once without a
        // look at the disk.
        std::string place = fs::path(c).lexically_normal().string();
        if (std::find(seen.begin(), seen.end(), place) != seen.end()) continue;
        seen.push_back(place);
        places += (places.empty() ? "'" : ", '") + place + "'";
    }
    return places;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

}  // namespace

// Returns a path even when nothing was found: the first candidate, which is there because
// Candidates gives at least one. notFound is written only in that case, so it is how a caller can
// tell; it may be null.
std::string FindPlugin(const std::string& text, const std::string& baseFolder, std::string* notFound) {
    const std::vector<std::string> candidates = Candidates(text, baseFolder);
    const std::string found = Pick(candidates);
    if (!found.empty()) return found;
    if (notFound)
        *notFound = "plug-in '" + (text.empty() ? std::string(HX_PLUGIN_FILE_NAME) : text) +
                    "' not found; looked for it at " + Places(candidates);
    return candidates.front();
}

// Without a record the file Pick chooses is accepted, and note says that it was not checked. With
// one, a match sets path and leaves note alone. A false result comes with error set.
bool FindProjectPlugin(const std::string& name, const graph::PluginFileRecord* record, const std::string& projectFolder,
                       int recordedWidths, std::string& path, std::string& note, std::string& error) {
    const fs::path folder(projectFolder);
    std::vector<std::string> candidates;
    // Beside the project first: the recorded file's name, then the
    // plug-in's file names; then the recorded path (relative, then in
    // full); then where a graph's
    // plug-in is looked for.
    std::vector<std::string> names;
    // Only the file name of the recorded path is used here, so a project moved together with its
    // plug-in finds the copy beside it first.
    if (record) names.push_back(fs::path(record->path).filename().string());
    for (const std::string& n : PluginFileNames(fs::path(name).filename().string())) names.push_back(n);
    for (const std::string& n : names) candidates.push_back((folder / n).string());
    if (record) {
        candidates.push_back(fs::path(record->path).is_absolute() ? record->path : (folder / record->path).string());
        if (!record->full.empty()) candidates.push_back(record->full);
    }
    for (const std::string& c : Candidates(name, projectFolder)) candidates.push_back(c);
    const std::string width = std::to_string(sizeof(void*) * 8) + "-bit";
    if (!record) {
        path = Pick(candidates);
        if (path.empty()) {
            error = "plug-in '" + name + "' not found; looked for it at " + Places(candidates);
            return false;
        }
        note = recordedWidths == 0
                   ? "the project was saved before projects recorded their plug-in files: loaded " + path +
                         " without checking it"
                   : "the project records no " + width + " file of plug-in '" + name +
                         "' (it was saved by a host of the other width): loaded " + path + " without checking it";
        return true;
    }
    // The first file of this width that is the one recorded.
    std::string mismatches;
    std::vector<std::string> seen;
    for (const std::string& c : candidates) {
        const std::string place = fs::path(c).lexically_normal().string();
        // The lists above can yield one path several times; seen keeps a file from being read and
        // reported twice. Files of another system or width are skipped, so if nothing else turns
        // up the error says "not found" and lists no mismatch.
        if (std::find(seen.begin(), seen.end(), place) != seen.end() || !Loadable(c)) continue;
        seen.push_back(place);
        uint64_t size = 0;
        uint32_t crc = 0;
        if (!graph::IdentifyFile(c, size, crc)) continue;
        if (size == record->size && crc == record->crc32) {
            path = c;
            return true;
        }
        mismatches += (mismatches.empty() ? "'" : ", '") + place + "' (" + std::to_string(size) + " bytes, CRC-32 " +
                      Hex(crc) + ")";
    }
    if (mismatches.empty()) {
        error = "plug-in '" + name + "' not found; looked for it at " + Places(candidates);
        return false;
    }
    error = "plug-in '" + name + "': no file found is the one the project was saved with (" +
            std::to_string(record->size) + " bytes, CRC-32 " + Hex(record->crc32) + "), only " + mismatches +
            "; to load one of them anyway, give it with --plugin";
    return false;
}

// Empty means nothing to report: there is no record, or size and CRC-32 both agree. Otherwise the
// text is a notice to show, not a refusal.
std::string CheckGivenPlugin(const std::string& path, const graph::PluginFileRecord* record) {
    if (!record) return {};
    uint64_t size = 0;
    uint32_t crc = 0;
    if (graph::IdentifyFile(path, size, crc) && size == record->size && crc == record->crc32) return {};
    return path + " (given with --plugin) is not the file the project was saved with (" +
           std::to_string(record->size) + " bytes, CRC-32 " + Hex(record->crc32) + "; this one has " +
           std::to_string(size) + " bytes, CRC-32 " + Hex(crc) + "): loaded as asked";
}

}  // namespace host::cli
