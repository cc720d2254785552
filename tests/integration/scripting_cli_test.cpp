// hxhost as scripts and GIS tools use it: --version, list --json, the
// --summary file, --formats and the files beside the pictures, the relief
// options, and options refused by every command that does not take them.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

#include "tests/support/CliFixture.h"

using namespace hxtest;

namespace {

using Scripting = Cli;

// 30 x 15 world at resolution 16: 16 x 8 samples, 2 apart along x and
// 15 / 7 along y.
const char* kNoise = R"(
  "world": { "extent": [0, 0, 30, 15], "resolution": 16, "heightScale": 4 },
  "devices": [
    { "name": "noise", "tag": "EXSG" },
    { "name": "out", "tag": "EXSO" }
  ],
  "connections": [ { "from": "noise", "to": "out" } ]
)";

// Text that is not JSON gives a discarded value instead of an exception. is_object() is false for
// it, so the callers' assertions report the bad text.
nlohmann::json ParseJson(const std::string& text) {
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace

TEST_F(Scripting, VersionNamesTheBuildAndItsFormats) {
    Result r = Run("--version");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("hxhost "), std::string::npos) << r.out;
    // The width is that of the test program itself, so the test expects hxhost to be built for the
    // same one.
    EXPECT_NE(r.out.find(sizeof(void*) == 8 ? "64-bit" : "32-bit"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("height16"), std::string::npos) << r.out;
    EXPECT_NE(Run("--version --quiet").status, 0);
}

TEST_F(Scripting, ListJsonGivesEveryDeviceTypeWithPortsParametersAndChoices) {
    // The dash sends the document to standard output. The whole of that output is parsed, so a
    // stray report line in it would fail the test.
    Result r = Run("list '" HX_PLUGIN_PATH "' --json -");
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json catalogue = ParseJson(r.out);
    ASSERT_TRUE(catalogue.is_object()) << r.out;
    ASSERT_EQ(catalogue["deviceTypes"].size(), 4u);
    EXPECT_EQ(catalogue["interfaceVersion"], 4);
    std::vector<std::string> tags;
    for (const auto& type : catalogue["deviceTypes"]) tags.push_back(type["tag"]);
    // The order matters as well as the set: the lookups below take the generator at index 1 and
    // the rings at index 3.
    EXPECT_EQ(tags, (std::vector<std::string>{"EXIV", "EXSG", "EXSO", "EXSW"}));
    const auto& noise = catalogue["deviceTypes"][1];
    EXPECT_EQ(noise["kind"], "generator");
    EXPECT_EQ(noise["outputs"][0]["types"], "heightfields");
    // The loop checks nothing if no parameter is a choice, so the flag makes that case fail too.
    // sawSpacing below does the same for a renamed parameter.
    bool sawChoice = false;
    for (const auto& p : noise["parameters"])
        if (p["type"] == "choice") {
            sawChoice = true;
            EXPECT_GE(p["choices"].size(), 2u) << p;
            EXPECT_TRUE(p["choices"][0].contains("name")) << p;
        }
    EXPECT_TRUE(sawChoice) << noise;
    const auto& rings = catalogue["deviceTypes"][3];
    bool sawSpacing = false;
    for (const auto& p : rings["parameters"])
        if (p["name"] == "Spacing") {
            sawSpacing = true;
            EXPECT_FLOAT_EQ(p["minimum"].get<float>(), 0.1f);
            EXPECT_FLOAT_EQ(p["maximum"].get<float>(), 10.0f);
        }
    EXPECT_TRUE(sawSpacing) << rings;
    // The host's own device types are listed apart, so they do not count among the plug-in's four.
    EXPECT_EQ(catalogue["hostDeviceTypes"].size(), 2u);

    // Into a file: the same document.
    r = Run("list '" HX_PLUGIN_PATH "' --json types.json");
    ASSERT_EQ(r.status, 0) << r.err;
    // The parsed values are compared, so differences in white space between the two outputs do not
    // matter.
    EXPECT_EQ(ParseJson(ReadFile(dir_ / "types.json")), catalogue);
}

TEST_F(Scripting, SummaryListsDevicesFilesWithSizesAndHeightRanges) {
    Graph("g.json", kNoise);
    Result r = Run("run g.json --out pics --summary run.json");
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json summary = ParseJson(ReadFile(dir_ / "run.json"));
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary["ok"], true);
    EXPECT_EQ(summary["command"], "run");
    EXPECT_EQ(summary["mode"], "full");
    EXPECT_EQ(summary["world"]["width"], 16);
    EXPECT_EQ(summary["world"]["height"], 8);
    EXPECT_EQ(summary["world"]["heightScale"], 4.0);
    ASSERT_EQ(summary["devices"].size(), 2u);
    EXPECT_EQ(summary["devices"][0]["name"], "noise");
    EXPECT_EQ(summary["devices"][0]["result"], "built");
    ASSERT_EQ(summary["outputs"].size(), 1u);
    const auto& out = summary["outputs"][0];
    EXPECT_EQ(out["device"], "out");
    EXPECT_LE(out["lowest"].get<double>(), out["highest"].get<double>());
    // The range is that of the unscaled heights, 0 to 1. In metres the highest could reach 4 at
    // this world's height scale.
    EXPECT_GE(out["lowest"].get<double>(), 0.0);
    EXPECT_LE(out["highest"].get<double>(), 1.0);
    ASSERT_GE(out["files"].size(), 6u);
    for (const auto& file : out["files"]) {
        std::string path = file["path"];
        // Paths in the summary are relative to the folder the command ran in, and the sizes must
        // match the finished files on disk.
        EXPECT_EQ(file["bytes"].get<uint64_t>(), fs::file_size(dir_ / path)) << path;
    }
    EXPECT_TRUE(summary["warnings"].empty());

    // To standard output: the report moves to standard error, and a failed
    // run still writes its summary.
    r = Run("run missing.json --summary -");
    EXPECT_EQ(r.status, 1);
    // Parsing all of standard output also shows that no report text is mixed into the summary.
    summary = ParseJson(r.out);
    ASSERT_TRUE(summary.is_object()) << r.out;
    EXPECT_EQ(summary["ok"], false);
    EXPECT_NE(summary["error"].get<std::string>().find("missing.json"), std::string::npos) << summary;
}

TEST_F(Scripting, FormatsChooseTheFilesAndTheirGeoreferencingAgrees) {
    Graph("g.json", kNoise);
    Result r = Run("run g.json --out pics --formats raw,height16");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "pics")) names.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no fixed order, so the names are sorted before the
    // comparison.
    std::sort(names.begin(), names.end());
    // Each format brings its own georeferencing file: the raw heights an ENVI header, the 16-bit
    // picture a world file. No relief appears, as it was not asked for.
    EXPECT_EQ(names, (std::vector<std::string>{"out-height.f32", "out-height.hdr", "out-height16.pgw",
                                               "out-height16.png"}));
    // The world file and the ENVI header put the first sample at (x0, y1)
    // with the spacing extent / (n - 1).
    std::istringstream world(ReadFile(dir_ / "pics/out-height16.pgw"));
    // A world file holds six numbers in this order: x step, two rotation terms, y step, then the x
    // and y of the first sample's centre.
    double a, d, b, e, c, f;
    world >> a >> d >> b >> e >> c >> f;
    // 16 samples span 30 units with 15 gaps, so the step is 30 / 15 = 2. Along y, 8 samples span
    // 15 units with 7 gaps, negative because rows run from north to south.
    EXPECT_DOUBLE_EQ(a, 2.0);
    EXPECT_DOUBLE_EQ(e, -15.0 / 7.0);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(b, 0.0);
    EXPECT_EQ(c, 0.0);
    EXPECT_EQ(f, 15.0);
    std::string header = ReadFile(dir_ / "pics/out-height.hdr");
    EXPECT_NE(header.find("samples = 16\n"), std::string::npos) << header;
    EXPECT_NE(header.find("lines = 8\n"), std::string::npos) << header;
    // ENVI counts from 1 at the corner of the first pixel, so 1.5, 1.5 is its centre. That ties
    // the same sample to (0, 15) as the world file does, with both steps written as positive
    // numbers.
    EXPECT_NE(header.find("map info = {Arbitrary, 1.5, 1.5, 0, 15, 2, 2.14285714285714"), std::string::npos)
        << header;
    // Raw heights are in metres: four times the 16-bit picture's heights.
    std::vector<float> raw = Raw("pics/out-height.f32");
    Png gray = ReadPng(dir_ / "pics/out-height16.png");
    ASSERT_EQ(raw.size(), gray.gray.size());
    // Dividing by the height scale of 4 brings the metres back to 0 to 1. Rounding to 16 bits
    // moves a height by at most half a step, so one whole step leaves room for float error.
    for (size_t i = 0; i < raw.size(); ++i)
        EXPECT_NEAR(raw[i] / 4.0f, gray.gray[i] / 65535.0f, 1.0f / 65535.0f) << i;

    r = Run("run g.json --out other --formats jpeg");
    // A refused command line ends with status 2, while a run that fails ends with 1. The refusal
    // comes before the picture folder is created.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown format \"jpeg\""), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "other"));
}

TEST_F(Scripting, ReliefLightsTheRingSlopesFacingTheLight) {
    // The rings example, lit from the north-west and then from the
    // south-east: the slopes facing the light are the brighter ones.
    WriteFile(dir_ / "rings.json", ReadFile(fs::path(HX_SOURCE_DIR) / "examples/moved-rings.json"));
    const std::string rings = "rings.json --plugin '" HX_PLUGIN_PATH "'";
    // With two opposite directions, a relief that ignored the azimuth would put the brighter
    // slopes on the wrong side in one of the passes.
    for (float azimuth : {315.0f, 135.0f}) {
        std::string args = "run " + rings + " --out pics --formats raw,relief --relief grey --azimuth " +
                           std::to_string(azimuth);
        Result r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<float> h = Raw("pics/terrain-height.f32");
        Png relief = ReadPng(dir_ / "pics/terrain-relief.png");
        // One channel of 8 bits means one byte per sample, which the indexing by row and column
        // below relies on.
        ASSERT_EQ(relief.colour, PNG_COLOR_TYPE_GRAY);
        ASSERT_EQ(relief.depth, 8);
        const int w = static_cast<int>(relief.width), rows = static_cast<int>(relief.height);
        ASSERT_EQ(h.size(), static_cast<size_t>(w) * rows);
        const float kPi = 3.14159265f;
        // Azimuth runs clockwise from north, so sine gives the east part and cosine the north
        // part. 315 degrees gives about (-0.71, 0.71), towards the north-west.
        const float lx = std::sin(azimuth * kPi / 180.0f), ly = std::cos(azimuth * kPi / 180.0f);
        double lit = 0.0, shaded = 0.0;
        int litCount = 0, shadedCount = 0;
        // The outermost rows and columns are left out because the differences need a neighbour on
        // both sides.
        for (int r = 1; r + 1 < rows; ++r)
            for (int c = 1; c + 1 < w; ++c) {
                // Downhill towards east and north (row r - 1 is further north).
                float east = h[r * w + c - 1] - h[r * w + c + 1];
                float north = h[(r + 1) * w + c] - h[(r - 1) * w + c];
                float facing = east * lx + north * ly;
                float steep = std::sqrt(east * east + north * north);
                // Nearly flat samples have no clear direction, and their shade would only blur the
                // two averages.
                if (steep < 1e-3f) continue;
                // The light vector has length 1, so facing is steep times the cosine of the angle
                // between slope and light. 0.7 keeps slopes within about 45 degrees of the light,
                // or of its opposite below; those in between count for neither side.
                if (facing > 0.7f * steep) {
                    lit += relief.rows[r][c];
                    ++litCount;
                } else if (facing < -0.7f * steep) {
                    shaded += relief.rows[r][c];
                    ++shadedCount;
                }
            }
        // Both groups must be large, which also rules out dividing by zero in the averages.
        ASSERT_GT(litCount, 1000);
        ASSERT_GT(shadedCount, 1000);
        // The margin is 40 of 255 grey levels, so a slight difference in brightness is not enough
        // to pass.
        EXPECT_GT(lit / litCount, shaded / shadedCount + 40.0) << "azimuth " << azimuth;
    }
}

TEST_F(Scripting, OptionsACommandDoesNotTakeAreRefusedByEveryCommand) {
    Graph("g.json", kNoise);
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"run g.json --build", "--build does not apply to run (only to open)"},
        {"save g.json p.hxp --build", "--build does not apply to save (only to open)"},
        {"open p.hxp --save q.hxp", "--save does not apply to open (only to run)"},
        {"open p.hxp --mode full", "--mode does not apply to open (only to run and save)"},
        {"list --mode full", "--mode does not apply to list (only to run and save)"},
        {"list --out pics", "--out does not apply to list (only to run, save, open and tiles)"},
        {"list --formats raw", "--formats does not apply to list"},
        {"run g.json --json x.json", "--json does not apply to run (only to list and show)"},
        {"run g.json --altitude 0", "--altitude: \"0\" is not a number above 0 and at most 90"},
        {"run g.json --relief pink", "--relief: \"pink\" is neither grey nor colour"},
    };
    // p.hxp does not exist and the list cases name no library, yet the status is 2: options are
    // checked before any file is looked for.
    for (const Case& c : cases) {
        Result r = Run(std::string(c.args));
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "pics"));
    EXPECT_FALSE(fs::exists(dir_ / "p.hxp"));
}

TEST_F(Scripting, SavingAPreviewGraphSaysItBuildsInFullMode) {
    // Replacing zero characters at position 0 inserts the mode ahead of the world section, in a
    // copy that leaves kNoise unchanged for the other tests.
    Graph("g.json", std::string(kNoise).replace(0, 0, "\"mode\": \"preview\",\n"));
    Result r = Run("run g.json --save p.hxp --out pics");
    ASSERT_EQ(r.status, 0) << r.err;
    // The change of mode is a note on standard output and not an error, so the run still succeeds
    // and writes both the project and the pictures.
    EXPECT_NE(r.out.find("asks for a preview build; a project keeps full-build results, so this builds in full mode"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::exists(dir_ / "p.hxp"));
    EXPECT_TRUE(fs::exists(dir_ / "pics/out-height16.png"));
}

TEST_F(Scripting, APictureFolderThatCannotBeUsedStopsTheRunBeforeBuilding) {
    Graph("g.json", kNoise);
    WriteFile(dir_ / "taken", "a file");
    Result r = Run("run g.json --out taken");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("taken: is a file, not a folder for the pictures"), std::string::npos) << r.err;
    // No device is reported as built, so the unusable folder is found before time is spent on a
    // build whose pictures could not be stored.
    EXPECT_EQ(r.err.find("built"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Pictures written"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(dir_ / "taken"), "a file");
}

TEST_F(Scripting, AMissingPlugInListsEveryPlaceLookedAt) {
    // The graph lies in a subfolder so that "beside the graph" and "in the working folder" are
    // different places in the message.
    fs::create_directory(dir_ / "graphs");
    WriteFile(dir_ / "graphs/g.json", "{ \"plugin\": \"gone.so\", \"devices\": [] }");
    Result r = Run("run graphs/g.json --out pics");
    EXPECT_EQ(r.status, 1);
    // Beside the graph, in the working folder, beside the program.
    EXPECT_NE(r.err.find("not found; looked for it at 'graphs"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("gone.so', 'gone.so', '"), std::string::npos) << r.err;
    size_t places = 0;
    // The closing quote is part of the search text, so each quoted path ending in the name counts
    // once. Starting again one character further on keeps a match from being found twice.
    for (size_t at = r.err.find("gone.so'"); at != std::string::npos; at = r.err.find("gone.so'", at + 1)) ++places;
    EXPECT_EQ(places, 4u) << r.err;  // the name, then the three places
    EXPECT_FALSE(fs::exists(dir_ / "pics"));
}

TEST_F(Scripting, APictureThatCannotBeWrittenFailsTheRunWithoutClaimingPictures) {
    // A folder where the 16-bit picture should go: the build succeeds, the
    // picture cannot replace it.
    Graph("g.json", kNoise);
    fs::create_directories(dir_ / "pics/out-height16.png");
    Result r = Run("run g.json --out pics --summary run.json");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("out-height16.png"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Pictures written"), std::string::npos) << r.out;
    // The summary is written although the run failed, as for a missing graph.
    nlohmann::json summary = ParseJson(ReadFile(dir_ / "run.json"));
    EXPECT_EQ(summary["ok"], false) << summary;
    EXPECT_TRUE(summary["outputs"].empty()) << summary;
    EXPECT_TRUE(fs::is_directory(dir_ / "pics/out-height16.png"));
    // Only the 16-bit picture was blocked, yet the raw heights must be absent as well: a failed
    // output leaves no partial set beside it, and the summary lists none.
    EXPECT_FALSE(fs::exists(dir_ / "pics/out-height.f32"));
}
