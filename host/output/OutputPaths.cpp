#include "host/output/OutputPaths.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "host/output/AtomicFile.h"

namespace host::output {

namespace fs = std::filesystem;

OutputPaths& OutputPaths::Instance() {
    static OutputPaths paths;
    return paths;
}

bool OutputPaths::MayWrite(const std::string& path, std::string& error) const {
    if (path.empty()) {
        error = "no file name given for the output";
        return false;
    }
    return true;
}

bool OutputPaths::MayWriteInto(const std::string& folder, const std::string& what, std::string& error) const {
    std::error_code failed;
    if (fs::exists(folder, failed) && !fs::is_directory(folder, failed)) {
        error = folder + ": is a file, not a folder for the " + what + "s";
        return false;
    }
    // The folders that do not exist yet are made for the check and removed
    // again, so that a command that fails later leaves nothing behind.
    std::vector<fs::path> made;
    for (fs::path p = fs::path(folder); !p.empty() && !fs::exists(p, failed); p = p.parent_path()) {
        made.push_back(p);
        if (p == p.parent_path()) break;
    }
    if (!MakeFolder(folder, what, error)) return false;
    bool ok = true;
    {
        // A file that is never committed disappears again.
        AtomicFile probe;
        if (!probe.Open((fs::path(folder) / (what + "s")).string())) {
            error = "cannot write " + what + "s into " + folder + ": " + probe.Error();
            ok = false;
        }
    }
    for (const fs::path& p : made) fs::remove(p, failed);
    return ok;
}

bool OutputPaths::MakeFolder(const std::string& folder, const std::string& what, std::string& error) const {
    std::error_code failed;
    fs::create_directories(folder, failed);
    if (failed) {
        error = folder + ": cannot create the " + what + " folder (" + failed.message() + ")";
        return false;
    }
    return true;
}

}  // namespace host::output
