// hxhost as a plug-in author meets it: messages that say what to do next.
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "host/graph/ProjectFile.h"

#include "tests/support/CliFixture.h"

using namespace hxtest;

namespace {

using Author = Cli;

#ifdef _WIN32
const char* const kLibrarySuffix = ".dll";
#else
const char* const kLibrarySuffix = ".so";
#endif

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
    const std::string suffix = kLibrarySuffix;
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

namespace {

// A project format 2 file (before plug-in records) holding `data`.
std::string VersionTwo(const host::graph::ProjectData& data) {
    auto u32 = [](std::string& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto text = [&](std::string& out, const std::string& t) {
        u32(out, static_cast<uint32_t>(t.size()));
        out += t;
    };
    std::string bytes = std::string("HXPF\x02", 5);
    text(bytes, data.graphJson);
    u32(bytes, static_cast<uint32_t>(data.devices.size()));
    for (const auto& d : data.devices) {
        text(bytes, d.name);
        text(bytes, d.settings);
        text(bytes, d.outputs);
    }
    bytes += "HXPE";
    u32(bytes, static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()),
                                           static_cast<uInt>(bytes.size()))));
    return bytes;
}

}  // namespace

// A project names its plug-ins relative to itself and records the file it
// was saved with: moved together with its plug-in it opens there, a file
// that is not the recorded one is refused unless --plugin names it, and the
// command says which file it loaded.
TEST_F(Author, ProjectsTravelWithTheirPluginsAndCheckTheFile) {
    const std::string file = std::string(sizeof(void*) == 8 ? "Erosion64" : "Erosion") + kLibrarySuffix;
    fs::create_directories(dir_ / "a/plug");
    fs::copy_file(HX_PLUGIN_PATH, dir_ / "a/plug" / file);
    WriteFile(dir_ / "a/g.json", std::string("{ \"plugin\": \"plug/Erosion\",") + kNoise + "}");
    ASSERT_EQ(Run("save a/g.json a/p.hxp --quiet").status, 0);
    fs::copy(dir_ / "a", dir_ / "b", fs::copy_options::recursive);
    // The plug-in at the old place is now another library.
    fs::remove(dir_ / "a/plug" / file);
    fs::copy_file(HX_FAKE_VERSION_PATH, dir_ / "a/plug" / file);
    fs::create_directories(dir_ / "alone");
    fs::copy_file(dir_ / "a/p.hxp", dir_ / "alone/p.hxp");

    // And a copy naming the other width's file only, and one of format 2.
    host::graph::ProjectData data;
    std::string error;
    ASSERT_TRUE(host::graph::ReadProject((dir_ / "b/p.hxp").string(), data, error)) << error;
    host::graph::ProjectData other = data;
    for (auto& p : other.plugins)
        for (auto& f : p.files) f.bits = f.bits == 64 ? 32 : 64;
    ASSERT_TRUE(host::graph::WriteProject((dir_ / "b/other.hxp").string(), other, error)) << error;
    WriteFile(dir_ / "b/old.hxp", VersionTwo(data));

    struct Case {
        const char* args;
        int status;
        const char* out;   // in standard output
        const char* err;   // in standard error
    } cases[] = {
        // Moved with its plug-in: the file beside it, checked.
        {"open b/p.hxp", 0, "loaded b/plug/", ""},
        // The recorded place holds another file: refused, naming it.
        {"open a/p.hxp", 1, "", "no file found is the one the project was saved with"},
        {"open alone/p.hxp", 1, "", "give it with --plugin"},
        // Named with --plugin, the file is loaded as given.
        {"open alone/p.hxp --plugin b/plug/FILE", 0, "b/plug/Erosion", ""},
        {"open b/other.hxp", 0, "loaded b/plug/", "records no"},
        {"open b/old.hxp", 0, "loaded b/plug/", "saved before projects recorded their plug-in files"},
    };
    for (const Case& c : cases) {
        std::string args = c.args;
        const size_t at = args.find("FILE");
        if (at != std::string::npos) args.replace(at, 4, file);
        Result r = Run(args + " --no-pictures --quiet");
        // Paths are printed with the system's separator.
        std::replace(r.out.begin(), r.out.end(), '\\', '/');
        EXPECT_EQ(r.status, c.status) << args << ": " << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << args << ": " << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << args << ": " << r.err;
    }
    // A file given with --plugin that is not the recorded one: a warning.
    const std::string copy = std::string("copy") + kLibrarySuffix;
    fs::copy_file(dir_ / "a/plug" / file, dir_ / (std::string("fake") + kLibrarySuffix));
    fs::copy_file(HX_PLUGIN_PATH, dir_ / copy);
    fs::resize_file(dir_ / copy, fs::file_size(dir_ / copy));
    std::ofstream(dir_ / copy, std::ios::app | std::ios::binary) << "extra";
    Result r = Run("open b/p.hxp --plugin " + copy + " --no-pictures --quiet");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(copy + " (given with --plugin) is not the file the project was saved with"),
              std::string::npos) << r.err;
}

// A failed --summary shows the graph's world, or none when the graph could
// not be read: never the default world.
TEST_F(Author, AFailedSummaryShowsTheGraphsWorldOrNone) {
    WriteFile(dir_ / "missing.json", std::string("{ \"plugin\": \"Nowhere\",") + kNoise + "}");
    WriteFile(dir_ / "broken.json", "{ \"devices\": [ ");
    struct Case {
        const char* graph;
        const char* world;  // in the summary
    } cases[] = {{"missing.json", "\"extent\":[0.0,0.0,10.0,10.0]"}, {"broken.json", "\"world\":null"}};
    for (const Case& c : cases) {
        Result r = Run(std::string("run ") + c.graph + " --summary s.json --quiet");
        EXPECT_EQ(r.status, 1) << c.graph;
        std::ifstream in(dir_ / "s.json");
        const std::string summary = nlohmann::json::parse(in, nullptr, false).dump();
        EXPECT_NE(summary.find(c.world), std::string::npos) << c.graph << ": " << summary;
        EXPECT_EQ(summary.find("256"), std::string::npos) << c.graph << ": " << summary;
        EXPECT_NE(summary.find("\"ok\":false"), std::string::npos) << summary;
    }
}

// show: every device a project restores, with what its Load made of it.
TEST_F(Author, ShowPrintsWhatEachRestoredDeviceHolds) {
    Graph("g.json", R"(
  "world": { "extent": [0, 0, 10, 10], "resolution": 16 },
  "devices": [
    { "name": "noise", "tag": "EXSG", "label": "Hills", "parameters": { "Roughness": 0.75, "Type": "Blank" } },
    { "name": "rings", "tag": "EXSW", "enabled": false, "position": [2, 3], "coordinateMode": "normalised" },
    { "name": "out", "tag": "EXSO" }
  ],
  "connections": [ { "from": "noise", "to": "out" } ]
)");
    ASSERT_EQ(Run("save g.json p.hxp --quiet").status, 0);
    Result r = Run("show p.hxp --json -");
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json shown = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(shown.is_object()) << r.out;
    const auto& devices = shown["devices"];
    ASSERT_EQ(devices.size(), 3u);
    struct Case {
        size_t device;
        const char* pointer;  // a JSON pointer into the device
        nlohmann::json value;
    } cases[] = {
        {0, "/label", "Hills"},           {0, "/parameters/0/name", "Roughness"},
        {0, "/parameters/0/value", 0.75}, {0, "/parameters/1/choice", "Blank"},
        {0, "/tag", "EXSG"},              {1, "/enabled", false},
        {1, "/position", {2.0, 3.0}},     {1, "/coordinateMode", "normalised"},
        {2, "/type", "Simple Output"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(devices[c.device].value(nlohmann::json::json_pointer(c.pointer), nlohmann::json()), c.value)
            << c.device << c.pointer;
    r = Run("show p.hxp");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* line : {"noise: EXSG Simple Noise Generator", "  label \"Hills\", enabled, world coordinates",
                             "  Roughness = 0.75 (0 to 1)", "  Type = \"Blank\" (choice 1)",
                             "  label \"Simple World Effect\", disabled, normalised coordinates, position 2 3"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(Run("show g.json").status, 1);
    EXPECT_EQ(Run("show p.hxp --out x").status, 2);
}
