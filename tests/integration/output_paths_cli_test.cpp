// Where the hxhost program may write: never over a file the same command
// reads (the graph, the project being opened, the plug-in), whatever the
// spelling, and through a symbolic link rather than over it.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/HostRun.h"

namespace fs = std::filesystem;
using hxtest::FileText;
using hxtest::RunHost;

namespace {

// Resolution 8 gives the 8 by 8 heights that the size check on the raw picture counts on.
std::string Chain(const std::string& plugin) { return hxtest::NoiseToOutputGraph(plugin, 8); }

class OutputPathsCli : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's final name over the X's, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/hx_outputs_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        fs::create_directory(dir_ / "sub");
        // A copy of the plug-in of its own: the tests try to write over it.
        fs::copy_file(HX_PLUGIN_PATH, dir_ / "plugin.so");
        // The graph names the copy by absolute path, which makes the copy an input of each command
        // that reads the graph. The temporary stream closes at the end of the statement, so the
        // text is on disk before the program starts.
        std::ofstream(dir_ / "g.json") << Chain((dir_ / "plugin.so").string());
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

}  // namespace

TEST_F(OutputPathsCli, AnInputOfTheCommandIsNeverWrittenOver) {
    // Saving to a separate file works first, so a failure in the cases below does not come from a
    // broken graph or plug-in.
    ASSERT_EQ(RunHost(dir_, {"save", "g.json", "p.hxp"}).status, 0);
    fs::create_symlink("g.json", dir_ / "link.json");
    // A hard link has no target to resolve: only the file's identity, not its path, shows that it
    // is the graph.
    fs::create_hard_link(dir_ / "g.json", dir_ / "hard.json");
    fs::create_symlink("plugin.so", dir_ / "plugin-link.so");
    // This graph bears the name of the raw height picture, so a run with "--out ." would put that
    // picture over its own input.
    std::ofstream(dir_ / "out-height.f32") << Chain((dir_ / "plugin.so").string());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* input;  // the file that must stay as it was
    } cases[] = {
        {"save over its graph", {"save", "g.json", "g.json"}, "g.json"},
        {"run --save over its graph", {"run", "g.json", "--save", "g.json"}, "g.json"},
        {"another spelling", {"save", "g.json", "sub/../g.json"}, "g.json"},
        {"a symbolic link to the graph", {"save", "g.json", "link.json"}, "g.json"},
        {"a hard link to the graph", {"save", "g.json", "hard.json"}, "g.json"},
        {"the plug-in", {"save", "g.json", "plugin.so"}, "plugin.so"},
        {"the plug-in named by --plugin", {"save", "g.json", "plugin.so", "--plugin", "plugin.so"}, "plugin.so"},
        {"a picture over the graph", {"run", "out-height.f32", "--out", "."}, "out-height.f32"},
        {"list --json over the plug-in", {"list", "plugin.so", "--json", "plugin.so"}, "plugin.so"},
        {"list --json through a link to the plug-in", {"list", "plugin.so", "--json", "plugin-link.so"}, "plugin.so"},
        {"validate --json over the plug-in", {"validate", "plugin.so", "--json", "plugin.so", "--check", "file-version"},
         "plugin.so"},
    };
    for (const Case& c : cases) {
        const std::string before = FileText(dir_ / c.input);
        hxtest::HostOutcome r = RunHost(dir_, c.args);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find("is also an input of this command"), std::string::npos) << c.what << "\n" << r.err;
        // The input itself is compared, not the name given as output, so a write that went through
        // a link would show here.
        EXPECT_EQ(FileText(dir_ / c.input), before) << c.what;
    }
    // Replacing the link by a new file would leave g.json unchanged and pass the comparison above.
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
}

TEST_F(OutputPathsCli, ATargetThatIsASymbolicLinkIsWrittenThroughIt) {
    fs::create_directory(dir_ / "pictures");
    // The target is relative to the link's own folder, so it means sub/kept.f32, which does not
    // exist until the run creates it.
    fs::create_symlink("../sub/kept.f32", dir_ / "pictures" / "out-height.f32");
    fs::create_symlink("sub/real.hxp", dir_ / "p.hxp");
    hxtest::HostOutcome r = RunHost(dir_, {"run", "g.json", "--out", "pictures", "--save", "p.hxp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "pictures" / "out-height.f32"));
    // 8 x 8 heights of 4 bytes each make 256 bytes.
    EXPECT_EQ(fs::file_size(dir_ / "sub" / "kept.f32"), 8u * 8u * 4u);
    EXPECT_TRUE(fs::is_symlink(dir_ / "p.hxp"));
    EXPECT_EQ(FileText(dir_ / "sub" / "real.hxp").substr(0, 4), "HXPF");
    EXPECT_EQ(RunHost(dir_, {"open", "p.hxp", "--out", "again"}).status, 0);
}

#endif
