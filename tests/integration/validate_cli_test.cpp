// hxhost validate as a program: where it keeps its folders.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/HostRun.h"

namespace fs = std::filesystem;
using hxtest::RunHost;

TEST(ValidateCli, ItsFoldersGoWhereTmpdirSays) {
    char pattern[] = "/tmp/hx_validate_XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    fs::create_directory(dir / "tmp");
    struct Case {
        const char* tmpdir;
        int status;
        const char* message;
    } cases[] = {
        {"tmp", 0, ""},
        // A TMPDIR that names no folder is refused, naming it: the system's
        // folder is not used in its place.
        {"missing", 1, "cannot create a temporary folder for the checks in "},
    };
    for (const Case& c : cases) {
        const std::string tmpdir = (dir / c.tmpdir).string();
        hxtest::HostOutcome r =
            RunHost(dir, {"validate", HX_PLUGIN_PATH, "--check", "file-version"}, {{"TMPDIR", tmpdir}});
        EXPECT_EQ(r.status, c.status) << c.tmpdir << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(std::string(c.message) + (c.status ? tmpdir : "")), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));  // and nothing left there
    fs::remove_all(dir);
}

#endif
