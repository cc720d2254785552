#include "host/output/OutputPaths.h"

#include <filesystem>
#include <system_error>

namespace host::output {

bool OutputPaths::MayWrite(const std::string& path, std::string& error) const {
    if (path.empty()) {
        error = "no file name given for the output";
        return false;
    }
    return true;
}

bool OutputPaths::MakeFolder(const std::string& folder, const std::string& what, std::string& error) const {
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (failed) {
        error = folder + ": cannot create the " + what + " folder (" + failed.message() + ")";
        return false;
    }
    return true;
}

}  // namespace host::output
