// How many planes the host's sample blocks hold at most while hxhost builds
// the masked noise example (noise, rings, inverted under the rings): a run
// that saves nothing holds each result only where it is consumed (the
// inverter's input, the copy it keeps for masking, the mask, the output's
// copy), a run that saves a project every device's own result as well; the
// pictures are the same either way. The figure is the memory budget's
// report, under a budget too large to page anything.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/HostRun.h"

namespace fs = std::filesystem;

TEST(HeldPlanes, ARunThatSavesNothingHoldsEachResultOnce) {
    char pattern[] = "/tmp/hx_held_XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    std::ofstream(dir / "masked.json") << hxtest::FileText(fs::path(HX_SOURCE_DIR) / "examples/masked-noise.json");
    struct Case {
        const char* what;
        const char* folder;
        std::vector<std::string> extra;
        const char* held;  // the report's "host blocks at most", one plane being 1 MiB
    } cases[] = {
        {"run", "run", {}, "host blocks at most 4.00 MiB"},
        {"run --save", "saved", {"--save", "saved.hxp"}, "host blocks at most 6.00 MiB"},
    };
    std::string firstPicture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"run",  "masked.json",     "--plugin", HX_PLUGIN_PATH, "--out", c.folder,
                                      "--memory-budget", "100planes", "--formats", "raw"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const hxtest::HostOutcome r = hxtest::RunHost(dir, args, {{"HX_THREADS", "1"}});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("0 page file(s) written"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.held), std::string::npos) << r.out;
        const std::string picture = hxtest::FileText(dir / c.folder / "terrain-height.f32");
        ASSERT_FALSE(picture.empty());
        if (firstPicture.empty()) firstPicture = picture;
        EXPECT_TRUE(picture == firstPicture);
    }
    fs::remove_all(dir);
}

#endif
