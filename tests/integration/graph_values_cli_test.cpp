// Graph files whose values would make nonsense, through the hxhost program:
// coordinates whose arithmetic leaves the finite range, NUL characters in
// names, fields given twice; and a documented limit that must be accepted.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/HostRun.h"

namespace fs = std::filesystem;

namespace {

// A rings device feeding an output; `device` and `world` are spliced in.
std::string Graph(const std::string& plugin, const std::string& world, const std::string& device,
                  const std::string& connection = R"({ "from": "rings", "to": "out" })") {
    // The pieces are pasted in as raw JSON without escaping, so each must already be valid JSON
    // text. The output device is appended here under the name "out", which a custom connection has
    // to use.
    return "{ \"plugin\": \"" + plugin + "\",\n  \"world\": " + world +
           ",\n  \"devices\": [ " + device + ", { \"name\": \"out\", \"tag\": \"EXSO\" } ],\n"
           "  \"connections\": [ " + connection + " ] }\n";
}

// A valid world and a valid device, so that a case which swaps one piece is refused for that piece
// alone.
const std::string kWorld = R"({ "extent": [0, 0, 10, 10], "resolution": 16 })";
const std::string kRings = R"({ "name": "rings", "tag": "EXSW" })";

class GraphValuesCli : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/hx_values_XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }
    hxtest::HostOutcome Run(const std::string& graph) {
        // The temporary stream is closed at the end of this statement, so the whole graph is on
        // disk before the host starts. Opening it also empties the file of the case before.
        std::ofstream(dir_ / "g.json") << graph;
        return hxtest::RunHost(dir_, {"run", "g.json", "--out", "pictures"});
    }
    fs::path dir_;
};

}  // namespace

TEST_F(GraphValuesCli, NonsenseIsRefusedNamingThePlaceAndWritesNoPicture) {
    const std::string plugin = HX_PLUGIN_PATH;
    struct Case {
        const char* what;
        std::string graph;
        const char* message;
    } cases[] = {
        {"huge extent", Graph(plugin, R"({ "extent": [0, 0, 3e38, 3e38], "resolution": 16 })", kRings),
         "g.json: world.extent[2]: a world coordinate must lie between -1e18 and 1e18"},
        {"huge position", Graph(plugin, kWorld, R"({ "name": "rings", "tag": "EXSW", "position": [5, -3e38] })"),
         "g.json: device \"rings\".position[1]: a world coordinate must lie between"},
        {"tag given twice", Graph(plugin, kWorld, R"({ "name": "rings", "tag": "EXSW", "tag": "EXSO" })"),
         "g.json: devices[0]: the field \"tag\" is given twice"},
        {"NUL in a parameter name",
         Graph(plugin, kWorld, R"({ "name": "rings", "tag": "EXSW", "parameters": { "Spacing\u0000junk": 2 } })"),
         "g.json: devices[0].parameters: the field name \"Spacing\\u0000junk\" holds a NUL character"},
        {"NUL in a port name",
         Graph(plugin, kWorld, kRings, R"({ "from": "rings", "to": "out.input 0\u0000x" })"),
         "g.json: connections[0]: the text \"out.input 0\\u0000x\" holds a NUL character"},
        {"NUL in the plug-in name", Graph(plugin + "\\u0000.so", kWorld, kRings),
         "g.json: the text \"" HX_PLUGIN_PATH "\\u0000.so\" holds a NUL character"},
    };
    for (const Case& c : cases) {
        hxtest::HostOutcome r = Run(c.graph);
        // Exactly 1, not just nonzero, so a host ended by a signal does not pass as a refusal.
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "pictures")) << c.what;
    }
}

TEST_F(GraphValuesCli, EveryValueTheRangeMessageOffersIsAccepted) {
    // "a number from 0.1 to 10": both ends, written as decimals.
    for (const char* spacing : {"0.1", "10", "10.0"}) {
        // The spelling is spliced in unchanged. The float nearest 0.1 is about 0.1000000015, so a
        // plain comparison of the double 0.1 with that float as minimum would refuse the lower
        // end.
        hxtest::HostOutcome r = Run(Graph(HX_PLUGIN_PATH, kWorld,
                                          std::string(R"({ "name": "rings", "tag": "EXSW", "parameters": { "Spacing": )") +
                                              spacing + " } }"));
        EXPECT_EQ(r.status, 0) << spacing << "\n" << r.err;
    }
    // Just 0.0001 below the minimum: leniency about rounding at 0.1 must not stretch this far.
    hxtest::HostOutcome r =
        Run(Graph(HX_PLUGIN_PATH, kWorld, R"({ "name": "rings", "tag": "EXSW", "parameters": { "Spacing": 0.0999 } })"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("expected a number from 0.1 to 10, found 0.0999"), std::string::npos) << r.err;
}

#endif
