// Running out of memory through the hxhost program, with a ceiling on the
// host's own blocks (HXHOST_MEMORY_LIMIT): every command ends with "out of
// memory while ..." naming what it was doing, status 1, no pictures, and no
// page files left behind.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/HostRun.h"

namespace fs = std::filesystem;
using hxtest::RunHost;

namespace {

class MemoryCli : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hx_memory_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        std::string graph = hxtest::FileText(fs::path(HX_SOURCE_DIR) / "examples/masked-noise.json");
        graph.replace(graph.find("\"resolution\": 512"), 17, "\"resolution\": 64");
        std::ofstream(dir_ / "masked.json") << graph;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

bool Empty(const fs::path& folder) {
    std::error_code ignored;
    return !fs::exists(folder, ignored) || fs::is_empty(folder, ignored);
}

}  // namespace

TEST_F(MemoryCli, ABuildThatRunsOutOfMemoryFailsNamingTheDeviceAndLeavesNothing) {
    // The masked inverter holds five planes at once (its input, the copy
    // kept for masking, the mask, the mask's copy it blends with, its
    // result): at five planes the run fits, the case that shows how far it
    // goes.
    struct Case {
        const char* limit;
        const char* device;  // the one that runs out; null: the run fits
    } cases[] = {{"1plane", "noise (Simple Noise Generator)"},
                 {"4planes", "invert (Inverter)"},
                 {"5planes", nullptr}};
    for (const Case& c : cases) {
        fs::remove_all(dir_ / "pictures");
        hxtest::HostOutcome r =
            RunHost(dir_, {"run", "masked.json", "--plugin", HX_PLUGIN_PATH, "--out", "pictures", "--memory-budget",
                           "1plane", "--paging-folder", "pages"},
                    {{"HXHOST_MEMORY_LIMIT", c.limit}});
        if (!c.device) {
            EXPECT_EQ(r.status, 0) << c.limit << "\n" << r.err;
            EXPECT_FALSE(Empty(dir_ / "pictures")) << c.limit;
            EXPECT_TRUE(Empty(dir_ / "pages")) << c.limit;
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.limit << "\n" << r.err;
        EXPECT_NE(r.err.find(std::string("hxhost: out of memory while building device ") + c.device),
                  std::string::npos)
            << c.limit << "\n" << r.err;
        EXPECT_TRUE(Empty(dir_ / "pictures")) << c.limit;
        EXPECT_TRUE(Empty(dir_ / "pages")) << c.limit;
    }
}

TEST_F(MemoryCli, OpeningAProjectTooLargeForMemoryFailsNamingTheDevice) {
    hxtest::HostOutcome saved = RunHost(dir_, {"save", "masked.json", "p.hxp", "--plugin", HX_PLUGIN_PATH});
    ASSERT_EQ(saved.status, 0) << saved.err;
    hxtest::HostOutcome r = RunHost(dir_, {"open", "p.hxp", "--out", "pictures"}, {{"HXHOST_MEMORY_LIMIT", "1plane"}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("hxhost: out of memory while restoring device \""), std::string::npos) << r.err;
    EXPECT_TRUE(Empty(dir_ / "pictures"));
    EXPECT_EQ(RunHost(dir_, {"open", "p.hxp", "--out", "pictures"}).status, 0);
}

#endif
