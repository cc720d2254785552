// A file that cannot be written to the end fails with the system's reason
// (here "File too large", from a limit on the size of files this process
// may write), whichever format it is, and leaves nothing behind.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/output/Formats.h"
#include "host/output/GeoTiff.h"
#include "host/output/Pictures.h"
#include "host/platform/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Files of this process may grow to `bytes` while it lives; writes beyond
// fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousSignal_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previousSignal_);
    }
    bool Active() const { return active_; }

private:
    rlimit previous_{};
    void (*previousSignal_)(int) = SIG_DFL;
    bool active_ = false;
};

}  // namespace

TEST(WriteFailures, EveryFormatGivesTheSystemsReasonAndLeavesNothing) {
    const std::string folder = host::platform::MakeTempFolder("hx_write_failure");
    ASSERT_FALSE(folder.empty());
    // Noise-like heights, so that the PNGs do not compress below the limit.
    const int n = 256;
    std::vector<float> samples(static_cast<size_t>(n) * n);
    uint32_t state = 12345;
    for (float& s : samples) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<float>(state >> 8) / 16777216.0f;
    }
    host::output::HeightView view{n, n, n, samples.data()};
    auto files = host::output::PictureFileNames(folder, "map");
    const std::string reason = std::strerror(EFBIG);
    struct Case {
        unsigned format;
        const std::string* file;
    } cases[] = {
        {host::output::FormatHeight16, &files.gray16},
        {host::output::FormatRaw, &files.raw},
        {host::output::FormatRelief, &files.relief},
        {host::output::FormatGeoTiff, &files.geotiff},
    };
    for (const Case& c : cases) {
        if (!(host::output::AvailableFormats() & c.format)) continue;
        host::output::PictureRequest request;
        request.formats = c.format;
        std::vector<std::string> written;
        std::string error;
        bool ok;
        {
            FileSizeLimit limit(16 * 1024);
            ASSERT_TRUE(limit.Active());
            ok = host::output::WritePictures(files, view, request, written, error);
        }
        EXPECT_FALSE(ok) << *c.file;
        EXPECT_NE(error.find(*c.file), std::string::npos) << error;
        EXPECT_NE(error.find(reason), std::string::npos) << error;
        EXPECT_TRUE(written.empty());
        EXPECT_TRUE(fs::is_empty(folder)) << *c.file;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

#endif
