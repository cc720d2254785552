/*
 * Loads a file into a string in one go, setting `bytes` only on success and `error` only on
 * failure.
 */
#include "host/platform/WholeFile.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace host::platform {

bool ReadWholeFile(const std::string& path, const std::string& kind, std::string& bytes, std::string& error) {
    std::error_code failed;
    // Asked first, because on some systems a folder opens like a file and fails only when read.
    if (std::filesystem::is_directory(path, failed)) {
        error = path + ": is a folder, not a " + kind;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open the " + kind;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file sets the fail bit of `text`, not of `in`, so it passes as empty contents.
    if (in.bad()) {
        error = path + ": cannot read the " + kind;
        return false;
    }
    bytes = text.str();
    return true;
}

}  // namespace host::platform
