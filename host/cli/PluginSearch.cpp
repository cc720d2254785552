#include "host/cli/PluginSearch.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "host/graph/GraphFile.h"
#include "host/platform/System.h"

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
    const fs::path written(text);
    const std::string folder = written.parent_path().string();
    auto in = [&](const std::string& file) { return folder.empty() ? file : (fs::path(folder) / file).string(); };
    std::string stem = written.filename().string();
    const std::string suffix = written.extension().string();
    const bool library = suffix == ".so" || suffix == ".dll" || suffix == ".dylib";
    if (library) stem.resize(stem.size() - suffix.size());
    // This width's file of the plug-in first, then the name as written with
    // this system's suffix, then exactly as written.
    const std::string width = host::graph::PluginName(text) + (sizeof(void*) == 8 ? "64" : "");
    std::vector<std::string> names;
    for (const std::string& name : {in(width + native), in(stem + native), text})
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    return names;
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
    for (const std::string& c : candidates)
        if (IsFile(c)) return c;
    // Nothing of that name anywhere: say where it was looked for. (Something
    // that is there but no file, such as a folder, is named by the loader.)
    std::error_code unknown;
    bool anything = false;
    for (const std::string& c : candidates) anything = anything || fs::exists(c, unknown);
    if (notFound && !anything) {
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
