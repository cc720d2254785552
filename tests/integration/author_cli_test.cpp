// hxhost as a plug-in author meets it: messages that say what to do next.
#include <string>
#include <vector>

#include "tests/support/CliFixture.h"

using namespace hxtest;

namespace {

using Author = Cli;

const char* kNoise = R"(
  "world": { "extent": [0, 0, 10, 10], "resolution": 16 },
  "devices": [
    { "name": "noise", "tag": "EXSG" },
    { "name": "out", "tag": "EXSO" }
  ],
  "connections": [ { "from": "noise", "to": "out" } ]
)";

}  // namespace

TEST_F(Author, MessagesSayWhatIsWrongAndWhatToDo) {
    Graph("g.json", kNoise);
    ASSERT_EQ(Run("save g.json p.hxp --quiet").status, 0);
    struct Case {
        const char* args;
        int status;
        const char* message;
    } cases[] = {
        {"run g.json --azimuth abc", 2, "--azimuth: \"abc\" is not a number from 0 to 360"},
        {"run g.json --azimuth 361", 2, "--azimuth: \"361\" is not a number from 0 to 360"},
        {"run g.json --altitude 0", 2, "--altitude: \"0\" is not a number above 0 and at most 90"},
        {"run g.json --exaggeration -1", 2, "--exaggeration: \"-1\" is not a number above 0 and at most 1e+06"},
        {"run p.hxp", 1, "p.hxp: is a project file, not a graph file: hxhost open restores it"},
        {"save p.hxp q.hxp", 1, "p.hxp: is a project file, not a graph file: hxhost open restores it"},
        {"open g.json", 1, "g.json: is a graph file (JSON), not a project file: hxhost run builds it"},
    };
    for (const Case& c : cases) {
        Result r = Run(std::string(c.args) + " --quiet");
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "q.hxp"));
}

// A plug-in named without width or suffix, or by its 64-bit file, is this
// width's file of it (NAME64 in a 64-bit host, NAME in a 32-bit one).
TEST_F(Author, GraphsNameThePluginAndEachHostFindsItsWidthsFile) {
    const bool wide = sizeof(void*) == 8;
#ifdef _WIN32
    const std::string suffix = ".dll";
#else
    const std::string suffix = ".so";
#endif
    const std::string wideFile = "Erosion64" + suffix;
    fs::copy_file(HX_PLUGIN_PATH, dir_ / (wide ? wideFile : "Erosion" + suffix));
    struct Case {
        std::string plugin;  // as the graph names it
        std::string device;  // the device's "plugin", when given
    } cases[] = {{"Erosion", ""}, {wideFile, ""}, {"Erosion", wideFile}, {wideFile, "/where/it/was/Erosion" + suffix}};
    for (const Case& c : cases) {
        const std::string device = c.device.empty() ? "" : ", \"plugin\": \"" + c.device + "\"";
        WriteFile(dir_ / "g.json", "{ \"plugin\": \"" + c.plugin + "\", \"devices\": [" +
                                        "{ \"name\": \"noise\", \"tag\": \"EXSG\"" + device + " }," +
                                        "{ \"name\": \"out\", \"tag\": \"EXSO\" } ]," +
                                        "\"connections\": [ { \"from\": \"noise\", \"to\": \"out\" } ] }");
        Result r = Run("run g.json --no-pictures --quiet");
        EXPECT_EQ(r.status, 0) << c.plugin << " " << c.device << ": " << r.err;
    }
    // Not found: the message names the files looked for, this width's too.
    Result r = Run("list Nowhere");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((wide ? "Nowhere64" : "Nowhere") + suffix + "'"), std::string::npos) << r.err;
    r = Run("list " + wideFile);
    EXPECT_EQ(r.status, 0) << r.err;
}
