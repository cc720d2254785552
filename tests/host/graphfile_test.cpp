// Reading graph files: a complete graph reads back as written, and every
// kind of bad file is refused with a message that names the file and place.
#include <gtest/gtest.h>

#include <string>

#include "host/graph/GraphFile.h"

using host::graph::GraphSpec;
using host::graph::ParseGraph;

namespace {

// Has optional fields both given and left out, and port names that contain spaces. The first
// connection names only the port it goes to, the second only the one it comes from.
const char* kGraph = R"({
  "plugin": "Demo Nodes64.so",
  "world": { "extent": [10, 20, 110, 70], "resolution": 200 },
  "mode": "preview",
  "devices": [
    { "name": "rings", "tag": "EXSW", "label": "Rings", "position": [0.25, 0.75],
      "coordinateMode": "normalised", "parameters": { "Spacing": 2.5 } },
    { "name": "pt", "tag": "HXPT", "enabled": false, "bypass": true },
    { "name": "out", "tag": "EXSO" }
  ],
  "connections": [
    { "from": "pt", "to": "rings.Coordinate Input" },
    { "from": "rings.output 0", "to": "out" }
  ]
})";

}  // namespace

TEST(GraphFile, ReadsEveryFieldAndWritesItBack) {
    GraphSpec graph;
    std::string error;
    ASSERT_TRUE(ParseGraph(kGraph, "g.json", graph, error)) << error;
    // The file gives a single "plugin" string, which is read into the same list that can hold
    // several.
    EXPECT_EQ(graph.plugins, std::vector<std::string>{"Demo Nodes64.so"});
    EXPECT_EQ(graph.mode, 1);
    EXPECT_EQ(graph.world.Width(), 200);
    // The resolution is the width. The extent is 110 - 10 = 100 wide and 70 - 20 = 50 high, so the
    // height is 200 * 50 / 100 = 100.
    EXPECT_EQ(graph.world.Height(), 100);
    ASSERT_EQ(graph.devices.size(), 3u);
    // A reference into the device list, valid as long as the list is not changed.
    const auto& rings = graph.devices[0];
    EXPECT_EQ(rings.tag, "EXSW");
    // The optional fields are dereferenced without a test of their own, so this relies on the file
    // above setting them for this device.
    EXPECT_EQ(*rings.label, "Rings");
    EXPECT_EQ((*rings.position)[1], 0.75f);
    EXPECT_EQ(*rings.coordinateMode, 1);
    ASSERT_EQ(rings.parameters.size(), 1u);
    EXPECT_EQ(rings.parameters[0].first, "Spacing");
    EXPECT_FALSE(*graph.devices[1].enabled);
    EXPECT_TRUE(*graph.devices[1].bypass);
    // A field the file leaves out stays without a value, so it can be told apart from one that was
    // written with a default.
    EXPECT_FALSE(graph.devices[2].label.has_value());
    ASSERT_EQ(graph.connections.size(), 2u);
    EXPECT_EQ(graph.connections[0].to.device, "rings");
    // The text is split at the dot: "rings.Coordinate Input" gives the device "rings" and the port
    // "Coordinate Input". This works because a device name with a dot is refused, as the cases
    // further down show.
    EXPECT_EQ(graph.connections[0].to.port, "Coordinate Input");
    EXPECT_EQ(graph.connections[1].from.port, "output 0");
    // The text "out" has no dot, so it names a device and no port.
    EXPECT_EQ(graph.connections[1].to.port, "");

    GraphSpec again;
    // Parses the written text into a second graph, which shows that the writer's output is itself
    // an acceptable file.
    ASSERT_TRUE(ParseGraph(host::graph::GraphToJson(graph).dump(), "copy", again, error)) << error;
    // Compares the JSON values of both graphs and not their text, so spacing plays no part.
    EXPECT_EQ(host::graph::GraphToJson(again), host::graph::GraphToJson(graph));
}

TEST(GraphFile, RefusesBadFilesNamingThePlace) {
    struct Case {
        const char* text;
        // A part of the message is enough, so the wording around it may change without breaking
        // the test.
        const char* message;  // must appear in the error
    } cases[] = {
        {"{ \"devices\": [ }", "bad.json:1:16: not valid JSON"},
        {"{\n  \"devices\": [],\n  \"mode\": \"fast\"\n}", "mode: unknown build mode \"fast\""},
        {"[1, 2]", "expected a graph object"},
        {R"({"devices": [], "world": {"resolution": 1e999}})", "bad.json: not valid JSON: number overflow"},
        {"{}", "the graph has no \"devices\" list"},
        {R"({"devices": [], "conections": []})", "unknown field \"conections\""},
        {R"({"devices": [{"tag": "EXIV"}]})", "devices[0]: the device has no \"name\""},
        {R"({"devices": [{"name": "a"}]})", "device \"a\": the device has no \"tag\""},
        {R"({"devices": [{"name": "a", "tag": "EXIVX"}]})", "device \"a\".tag: a tag has four letters"},
        {R"({"devices": [{"name": "a.b", "tag": "EXIV"}]})", "devices[0].name: a device name may not contain"},
        {R"({"devices": [{"name": "../up", "tag": "EXIV"}]})", "a device name may not contain"},
        {R"({"devices": [{"name": "sub/dir", "tag": "EXIV"}]})", "a device name may not contain"},
        {R"({"devices": [{"name": "a", "tag": "EXIV"}, {"name": "a", "tag": "EXSO"}]})",
         "devices[1]: a second device named \"a\""},
        {R"({"devices": [{"name": "a", "tag": "EXIV", "enabled": 1}]})",
         "device \"a\".enabled: expected true or false, found a number"},
        {R"({"devices": [{"name": "a", "tag": "EXIV", "position": [1]}]})", "device \"a\".position"},
        {R"({"devices": [{"name": "a", "tag": "EXIV", "label": "a label that is far too long"}]})",
         "at most 23 characters"},
        {R"({"devices": [{"name": "a", "tag": "EXIV", "parameters": {"Dummy Parameter": [1]}}]})",
         "device \"a\": parameter \"Dummy Parameter\": expected a number or the name of a choice"},
        {R"({"world": {"resolution": 1}, "devices": []})", "world.resolution: must lie between 2"},
        {R"({"world": {"resolution": 100000000000}, "devices": []})",
         "world.resolution: the number 1e+11 is too large"},
        {R"({"world": {"extent": [0, 0, 0, 1]}, "devices": []})", "world.extent: x1 must be greater"},
        {R"({"devices": [{"name": "a", "tag": "EXIV"}], "connections": [{"from": "a", "to": "b"}]})",
         "connections[0].to: no device named \"b\" (devices: a)"},
        {R"({"devices": [{"name": "a", "tag": "EXIV"}], "connections": [{"from": "a."}]})",
         "connections[0]: a connection needs both"},
        {R"({"devices": [{"name": "a", "tag": "EXIV"}], "connections": [{"from": "a.", "to": "a"}]})",
         "connections[0].from: no port name after the dot"},
        {R"({"devices": [{"name": "a", "tag": "EXIV"}, {"name": "b", "tag": "EXIV"},
                         {"name": "c", "tag": "EXIV"}],
             "connections": [{"from": "a", "to": "b"}, {"from": "b", "to": "c"},
                             {"from": "c", "to": "b.Mask Input"}]})",
         "connections: the connections form a cycle: b -> c -> b"},
        {R"({"devices": [{"name": "a", "tag": "EXIV"}], "connections": [{"from": "a", "to": "a"}]})",
         "cycle: a -> a"},
    };
    for (const Case& c : cases) {
        GraphSpec graph;
        // A marker that no text in the list contains: if it is still there after the call, the
        // parser has not replaced the caller's plugins.
        graph.plugins = {"untouched"};
        std::string error;
        EXPECT_FALSE(ParseGraph(c.text, "bad.json", graph, error)) << c.text;
        // Searching backwards from position 0 can match only at the very start, so the message has
        // to begin with the file's name.
        EXPECT_EQ(error.rfind("bad.json:", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << "expected: " << c.message << "\n got: " << error;
        // A reader must therefore fill the caller's graph only once the whole text is accepted, as
        // some of the faults, such as a cycle, show up only after the devices and connections have
        // been read.
        EXPECT_EQ(graph.plugins, std::vector<std::string>{"untouched"}) << "a refused file must leave the graph alone";
    }
}

TEST(GraphFile, MissingFileIsNamed) {
    GraphSpec graph;
    std::string error;
    // A file that cannot be opened is reported like a bad one, with false and a message, so
    // callers need only one way to handle both.
    EXPECT_FALSE(host::graph::ReadGraphFile("/no/such/graph.json", graph, error));
    EXPECT_NE(error.find("/no/such/graph.json: cannot open"), std::string::npos) << error;
}
