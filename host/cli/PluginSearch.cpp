#include "host/cli/PluginSearch.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "host/graph/GraphFile.h"
#include "host/platform/System.h"
#include "host/runtime/LibraryFile.h"

namespace host::cli {

namespace fs = std::filesystem;

namespace {

bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string FolderOf(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

std::vector<std::string> PluginFileNames(const std::string& text) {
    const std::string native = fs::path(HX_PLUGIN_FILE_NAME).extension().string();
    const bool wide = sizeof(void*) == 8;
    const fs::path written(text);
    const std::string folder = written.parent_path().string();
    auto in = [&](const std::string& file) { return folder.empty() ? file : (fs::path(folder) / file).string(); };
    std::string stem = written.filename().string();
    const std::string suffix = written.extension().string();
    const bool library = suffix == ".so" || suffix == ".dll" || suffix == ".dylib";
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

std::string FindPlugin(const std::string& text, const std::string& baseFolder, std::string* notFound) {
    std::string name = text.empty() ? std::string(HX_PLUGIN_FILE_NAME) : text;
    auto candidatesFor = [&](const std::string& file) {
        std::vector<std::string> list;
        if (fs::path(file).is_absolute()) {
            list.push_back(file);
        } else {
            if (!text.empty()) list.push_back((fs::path(baseFolder) / file).string());
            list.push_back(file);
        }
        std::string beside = platform::ProgramFolder();
        if (!beside.empty()) list.push_back((fs::path(beside) / fs::path(file).filename()).string());
        return list;
    };
    std::vector<std::string> candidates;
    for (const std::string& file : PluginFileNames(name))
        for (const std::string& c : candidatesFor(file)) candidates.push_back(c);
    // The first file this host can load (its system's format and width),
    // else the first file of any kind, for the loader to say what it is.
#if defined(_WIN32)
    const auto format = runtime::LibraryFormat::Pe;
#else
    const auto format = runtime::LibraryFormat::Elf;
#endif
    for (const std::string& c : candidates) {
        runtime::LibraryFile file;
        if (IsFile(c) && file.Open(c) && file.Format() == format && file.Bits() == int(sizeof(void*) * 8)) return c;
    }
    for (const std::string& c : candidates)
        if (IsFile(c)) return c;
    // Something that is there but no file, such as a folder, is named by
    // the loader; nothing of that name anywhere: say where it was looked for.
    std::error_code unknown;
    for (const std::string& c : candidates)
        if (fs::exists(c, unknown)) return c;
    if (notFound) {
        std::vector<std::string> seen;
        std::string places;
        for (const std::string& c : candidates) {
            std::string place = fs::path(c).lexically_normal().string();
            if (std::find(seen.begin(), seen.end(), place) != seen.end()) continue;
            seen.push_back(place);
            places += (places.empty() ? "'" : ", '") + place + "'";
        }
        *notFound = "plug-in '" + name + "' not found; looked for it at " + places;
    }
    return candidates.front();
}

}  // namespace host::cli
