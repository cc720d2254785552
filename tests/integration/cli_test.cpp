// The hxhost program end to end: its commands on small graphs, the pictures
// they write, projects reopened without computing again, paging under a
// memory budget, and refusals of bad input.
#include "tests/support/CliFixture.h"

using namespace hxtest;

namespace {

const char* kChain = R"(
  "world": { "extent": [0, 0, 30, 15], "resolution": 16 },
  "devices": [
    { "name": "noise", "tag": "EXSG", "parameters": { "Roughness": 1.0 } },
    { "name": "invert", "tag": "EXIV" },
    { "name": "out", "tag": "EXSO" }
  ],
  "connections": [ { "from": "noise", "to": "invert" }, { "from": "invert", "to": "out" } ]
)";

// Rings in a world of 11 x 11 samples one unit apart, so that sample
// (row r, column c) lies at world (c, r).
const char* kMovedRings = R"(
  "world": { "extent": [0, 0, 10, 10], "resolution": 11 },
  "devices": [
    { "name": "pt", "tag": "HXPT", "parameters": { "X": 3, "Y": 7 } },
    { "name": "gap", "tag": "HXCN", "parameters": { "Value": 0.5 } },
    { "name": "rings", "tag": "EXSW" },
    { "name": "out", "tag": "EXSO" }
  ],
  "connections": [
    { "from": "pt", "to": "rings.Coordinate Input" },
    { "from": "gap", "to": "rings.Spacing" },
    { "from": "rings", "to": "out" }
  ]
)";

}  // namespace

TEST_F(Cli, ListShowsTheCatalogueWithPortsAndParameters) {
    Result r = Run("list '" HX_PLUGIN_PATH "'");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* text : {"EXIV", "Inverter", "EXSG", "Simple Noise Generator", "EXSO", "EXSW",
                             "Roughness", "Spacing", "number 0.1 .. 10", "\"Simple\"", "\"Blank\"",
                             "Mask Input", "Coordinate Input", "HXCN", "HXPT"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

TEST_F(Cli, RunWritesThePicturesOfEachOutputFromAFullBuild) {
    Result r = Run("run " + Graph("chain.json", kChain) + " --out pics");
    ASSERT_EQ(r.status, 0) << r.err;

    // 30 x 15 world at resolution 16: 16 x 8 samples.
    Png gray = ReadPng(dir_ / "pics/out-height16.png");
    EXPECT_EQ(gray.width, 16u);
    EXPECT_EQ(gray.height, 8u);
    EXPECT_EQ(gray.depth, 16);
    EXPECT_EQ(gray.colour, PNG_COLOR_TYPE_GRAY);
    Png relief = ReadPng(dir_ / "pics/out-relief.png");
    EXPECT_EQ(relief.width, 16u);
    EXPECT_EQ(relief.height, 8u);
    EXPECT_EQ(relief.colour, PNG_COLOR_TYPE_RGB);

    // The noise's first draws after seeding are 6852, 3585 and 21916; the
    // inverter turns h into 1 - h. They fill the heightfield's row 0 (the
    // smallest y), the last row of the north-up files.
    std::vector<float> raw = Raw("pics/out-height.f32");
    ASSERT_EQ(raw.size(), 16u * 8u);
    const float draws[] = {6852.0f, 3585.0f, 21916.0f};
    for (int i = 0; i < 3; ++i) {
        float expected = 1.0f - draws[i] * 1.0f / 65535.0f;
        EXPECT_EQ(raw[7 * 16 + i], expected) << i;
        EXPECT_EQ(gray.gray[7 * 16 + i], std::lround(static_cast<double>(expected) * 65535.0)) << i;
    }
    EXPECT_NE(r.out.find("pics/out-relief.png"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Pictures written in"), std::string::npos) << r.out;
    // Standard error is not a terminal here: plain lines, one per device.
    EXPECT_NE(r.err.find("[3/3] out (Simple Output): built"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);

    // --quiet: nothing on standard error.
    r = Run("run chain.json --out pics -q");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, PreviewAndThirdModeRunsWriteNoPictures) {
    Graph("chain.json", kChain);
    for (const char* mode : {"preview", "third"}) {
        Result r = Run(std::string("run chain.json --out pics --mode ") + mode);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("writes no pictures"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dir_ / "pics")) << mode;
    }
}

TEST_F(Cli, PointAndConstantDriveTheRings) {
    Result r = Run("run " + Graph("rings.json", kMovedRings) + " --out pics");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<float> raw = Raw("pics/out-height.f32");
    ASSERT_EQ(raw.size(), 121u);
    // The point device was built in preview first, so the rings centre on
    // (3, 7) rather than on their own reference point (0.5, 0.5).
    EXPECT_NE(r.err.find("(Point), preview: built"), std::string::npos) << r.err;
    // World point (3, 7) is column 3 of the north-up file's row 10 - 7.
    EXPECT_EQ(raw[3 * 11 + 3], 1.0f);
    // The constant 0.5 sets Spacing to the middle of 0.1 .. 10.
    float spacing = 0.1f + (10.0f - 0.1f) * 0.5f;
    float d = 1.0f;  // world point (4, 7) is one unit from the centre
    EXPECT_NEAR(raw[3 * 11 + 4], std::cos(d * 3.14159f * spacing) * 0.5f + 0.5f, 1e-5f);
}

TEST_F(Cli, OpenRestoresAProjectWithoutComputingAgain) {
    Graph("rings.json", kMovedRings);
    Result r = Run("save rings.json saved.hxp --out first");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(dir_ / "saved.hxp"));

    // Straight from the saved results: no device is built at all.
    r = Run("open saved.hxp --out again");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("built"), std::string::npos) << r.err;
    for (const char* file : {"out-height16.png", "out-height.f32", "out-relief.png"})
        EXPECT_EQ(ReadFile(dir_ / "again" / file), ReadFile(dir_ / "first" / file)) << file;

    // With a build: every restored device answers that it is built; only the
    // output files its input again.
    r = Run("open saved.hxp --out rebuilt --build");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 device(s) computed, 3 already built"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("rings (Simple World Effect): already built"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "rebuilt/out-height.f32"), ReadFile(dir_ / "first/out-height.f32"));
}

TEST_F(Cli, BudgetOfOnePlanePagesAndGivesTheSamePictures) {
    std::string graph = "masked.json";
    WriteFile(dir_ / graph, ReadFile(fs::path(HX_SOURCE_DIR) / "examples/masked-noise.json"));
    Result plain = Run("run " + graph + " --plugin '" HX_PLUGIN_PATH "' --out plain");
    ASSERT_EQ(plain.status, 0) << plain.err;
    Result paged = Run("run " + graph + " --plugin '" HX_PLUGIN_PATH
                       "' --out paged --memory-budget 1plane --paging-folder pages");
    ASSERT_EQ(paged.status, 0) << paged.err;
    size_t at = paged.out.find("MiB): ");
    long long written = -1, deleted = -1;
    ASSERT_NE(at, std::string::npos) << paged.out;
    ASSERT_EQ(std::sscanf(paged.out.c_str() + at, "MiB): %lld page file(s) written, %lld read back and deleted",
                          &written, &deleted), 2)
        << paged.out;
    EXPECT_GT(written, 0);
    EXPECT_GT(deleted, 0);
    for (const char* file : {"terrain-height16.png", "terrain-height.f32", "terrain-relief.png"})
        EXPECT_EQ(ReadFile(dir_ / "paged" / file), ReadFile(dir_ / "plain" / file)) << file;
}

TEST_F(Cli, BadInputIsRefusedNamingThePlaceAndWritesNothing) {
    WriteFile(dir_ / "not-a-plugin.so", "text");
    WriteFile(dir_ / "junk.hxp", "HXPF\x02garbage");
    struct Case {
        const char* name;
        std::string args;
        std::string body;  // graph file body; empty: no graph file
        const char* message;
    } cases[] = {
        {"malformed JSON", "run g.json", "\"devices\": [ {\"name\": \"a\" ", "g.json:"},
        {"unknown tag", "run g.json", R"("devices": [{"name": "a", "tag": "EXQQ"}])",
         "g.json: device \"a\": unknown tag \"EXQQ\""},
        {"unknown device", "run g.json",
         R"("devices": [{"name": "a", "tag": "EXSG"}], "connections": [{"from": "a", "to": "b"}])",
         "no device named \"b\""},
        {"unknown port", "run g.json",
         R"("devices": [{"name": "a", "tag": "EXSG"}, {"name": "b", "tag": "EXIV"}],
            "connections": [{"from": "a", "to": "b.Side Input"}])",
         "\"b\" (Inverter): it has no input or parameter \"Side Input\""},
        {"unknown parameter", "run g.json",
         R"("devices": [{"name": "a", "tag": "EXSG", "parameters": {"Roughnes": 1}}])",
         "device \"a\" (Simple Noise Generator): unknown parameter \"Roughnes\""},
        {"value out of range", "run g.json",
         R"("devices": [{"name": "a", "tag": "EXSW", "parameters": {"Spacing": 20}}])",
         "parameter \"Spacing\": expected a number from 0.1 to 10"},
        {"cycle", "run g.json",
         R"("devices": [{"name": "a", "tag": "EXIV"}, {"name": "b", "tag": "EXIV"}],
            "connections": [{"from": "a", "to": "b"}, {"from": "b", "to": "a"}])",
         "cycle: a -> b -> a"},
        {"type mismatch", "run g.json",
         R"("devices": [{"name": "a", "tag": "EXSG"}, {"name": "b", "tag": "EXSW"}],
            "connections": [{"from": "a", "to": "b.Spacing"}])",
         "type mismatch: a.Primary Output gives heightfields but b.Spacing takes values"},
        {"input fed twice", "run g.json",
         R"("devices": [{"name": "a", "tag": "EXSG"}, {"name": "b", "tag": "EXSG"}, {"name": "c", "tag": "EXIV"}],
            "connections": [{"from": "a", "to": "c"}, {"from": "b", "to": "c"}])",
         "c.Primary Input is already fed by a"},
        {"an output with nothing to write", "run g.json",
         R"("devices": [{"name": "a", "tag": "EXSW"}, {"name": "o", "tag": "EXSO"}, {"name": "p", "tag": "EXSO"}],
            "connections": [{"from": "a", "to": "o"}])",
         "device \"p\" (Simple Output): nothing to write"},
        {"missing graph", "run none.json", "", "none.json: cannot open the graph file"},
        {"missing plug-in", "run g.json --plugin nowhere.so", R"("devices": [])", "nowhere.so"},
        {"unloadable plug-in", "run g.json --plugin not-a-plugin.so", R"("devices": [])",
         "not-a-plugin.so' is not a loadable library"},
        {"missing project", "open none.hxp", "", "none.hxp: cannot open the project file"},
        {"damaged project", "open junk.hxp", "", "junk.hxp: the project file is cut short"},
        {"unknown option", "run g.json --colour", R"("devices": [])", "unknown option --colour"},
        {"folder as graph", "run folder", "", "folder: is a folder, not a graph file"},
        {"folder as project", "open folder", "", "folder: is a folder, not a project file"},
        {"folder as plug-in", "run g.json --plugin folder", R"("devices": [])", "folder' is a folder"},
        {"option of another command", "open junk.hxp --save again.hxp", "",
         "--save does not apply to open (only to run)"},
    };
    fs::create_directory(dir_ / "folder");
    for (const Case& c : cases) {
        if (!c.body.empty()) Graph("g.json", c.body);
        Result r = Run(c.args + " --out pics");
        EXPECT_NE(r.status, 0) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "pics")) << c.name;
        fs::remove(dir_ / "g.json");
    }
    EXPECT_FALSE(fs::exists(dir_ / "again.hxp"));
    // list lists the plug-in given with --plugin, not the one it finds itself.
    Result listed = Run("list --plugin not-a-plugin.so");
    EXPECT_NE(listed.status, 0);
    EXPECT_NE(listed.err.find("not-a-plugin.so' is not a loadable library"), std::string::npos) << listed.err;
    // A project that cannot be written leaves no file behind.
    Graph("g.json", kChain);
    Result r = Run("save g.json no/such/folder/p.hxp --no-pictures");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("no/such/folder/p.hxp"), std::string::npos) << r.err;
}

