#include "host/platform/TempFolder.h"

#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <stdlib.h>
#endif

namespace host::platform {

std::string MakeTempFolder(const std::string& stem) {
#if defined(_WIN32)
    // No mkdtemp: creating a folder fails when the name is taken, so fresh
    // random names are tried until one is created.
    std::error_code failed;
    const std::filesystem::path base = std::filesystem::temp_directory_path(failed);
    if (failed) return {};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = base / (stem + "-" + std::to_string(random()));
        if (std::filesystem::create_directory(folder, failed)) return folder.string();
    }
    return {};
#else
    // In the system's temporary folder: TMPDIR when set, else /tmp.
    std::error_code failed;
    const std::filesystem::path base = std::filesystem::temp_directory_path(failed);
    if (failed) return {};
    const std::string pattern = (base / (stem + "-XXXXXX")).string();
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    return mkdtemp(text.data()) ? std::string(text.data()) : std::string();
#endif
}

}  // namespace host::platform
