// Graphs over several plug-ins: the graph file's "plugins" list and a
// device's "plugin", and the list of loaded types that finds each tag across the
// plug-ins (and the host's own devices).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/graph/GraphFile.h"
#include "host/graph/GraphLoader.h"

using host::graph::TypeList;
using host::graph::GraphSpec;
using host::graph::GraphToJson;
using host::graph::ParseGraph;

namespace {

DeviceDescriptor Type(const char* tag, const char* name) {
    DeviceDescriptor d;
    std::memset(&d, 0, sizeof d);
    std::strcpy(d.tag, tag);
    std::strcpy(d.name, name);
    return d;
}

TEST(GraphPlugins, ListAndDevicePluginReadBackAsWritten) {
    const char* text = R"({
      "plugins": ["Demo Nodes64.so", "/opt/plug-ins/Terraces64.so"],
      "devices": [
        { "name": "noise", "tag": "EXSG" },
        { "name": "terrace", "tag": "TRRC", "plugin": "Terraces64.dll" }
      ]
    })";
    GraphSpec graph;
    std::string error;
    ASSERT_TRUE(ParseGraph(text, "g.json", graph, error)) << error;
    EXPECT_EQ(graph.plugins, (std::vector<std::string>{"Demo Nodes64.so", "/opt/plug-ins/Terraces64.so"}));
    EXPECT_EQ(graph.devices[0].plugin, "");
    EXPECT_EQ(graph.devices[1].plugin, "Terraces64.dll");

    GraphSpec again;
    ASSERT_TRUE(ParseGraph(GraphToJson(graph).dump(), "again.json", again, error)) << error;
    EXPECT_EQ(again.plugins, graph.plugins);
    EXPECT_EQ(again.devices[1].plugin, "Terraces64.dll");

    // One plug-in is still written in the single form.
    graph.plugins = {"Demo Nodes64.so"};
    graph.devices[1].plugin.clear();
    EXPECT_EQ(GraphToJson(graph)["plugin"], "Demo Nodes64.so");
    EXPECT_FALSE(GraphToJson(graph).contains("plugins"));
}

TEST(GraphPlugins, BadListsAndNamesAreRefusedWithTheirPlace) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {R"({"plugin": "a.so", "plugins": ["b.so"], "devices": []})",
         "plugins: give either \"plugin\" or \"plugins\", not both"},
        {R"({"plugins": [], "devices": []})", "plugins: the list of plug-ins is empty"},
        {R"({"plugins": "a.so", "devices": []})", "plugins: expected a list of plug-in files"},
        {R"({"plugins": ["a.so", ""], "devices": []})", "plugins[1]: the plug-in file is empty"},
        {R"({"plugins": ["a.so", "lib/a.dll"], "devices": []})",
         "plugins[1]: \"lib/a.dll\" names the plug-in \"a.so\" a second time"},
        {R"({"plugins": ["a.so", "b.so"], "devices": [{"name": "x", "tag": "EXIV", "plugin": "c.so"}]})",
         "device \"x\".plugin: \"c.so\" is not one of the graph's plug-ins (\"a.so\", \"b.so\")"},
        {R"({"devices": [{"name": "x", "tag": "EXIV", "plugin": "c.so"}]})",
         "\"c.so\" is not one of the graph's plug-ins (it names none)"},
        {R"({"plugin": "a.so", "devices": [{"name": "x", "tag": "EXIV", "plugin": ""}]})",
         "device \"x\".plugin: the plug-in file is empty"},
    };
    for (const Case& c : cases) {
        GraphSpec graph;
        std::string error;
        EXPECT_FALSE(ParseGraph(c.text, "bad.json", graph, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << "expected: " << c.message << "\n got: " << error;
    }
}

TEST(GraphPlugins, TypeListFindsEachTagAcrossThePlugins) {
    TypeList types;
    types.Add({Type("EXIV", "Inverter"), Type("EXSG", "Simple Noise Generator")}, "/p/Demo Nodes64.so");
    types.Add({Type("TRRC", "Terrace"), Type("EXIV", "Other Inverter")}, "/q/Terraces64.so");
    types.Add({Type("HXCN", "Constant"), Type("EXSG", "Host Noise")});

    std::string problem;
    // A tag of one plug-in only, a tag the host's devices share with a
    // plug-in (the plug-in's wins), and a host device.
    const DeviceDescriptor* terrace = types.Find("TRRC", "", problem);
    ASSERT_NE(terrace, nullptr) << problem;
    EXPECT_EQ(types.SourceOf(terrace), "/q/Terraces64.so");
    const DeviceDescriptor* noise = types.Find("EXSG", "", problem);
    ASSERT_NE(noise, nullptr) << problem;
    EXPECT_STREQ(noise->name, "Simple Noise Generator");
    const DeviceDescriptor* constant = types.Find("HXCN", "", problem);
    ASSERT_NE(constant, nullptr) << problem;
    EXPECT_EQ(types.SourceOf(constant), "");

    // A tag of two plug-ins: refused with both files, unless the device
    // names its plug-in (by path or by file name, any suffix).
    EXPECT_EQ(types.Find("EXIV", "", problem), nullptr);
    EXPECT_NE(problem.find("'/p/Demo Nodes64.so' and '/q/Terraces64.so'"), std::string::npos) << problem;
    EXPECT_NE(problem.find("\"plugin\""), std::string::npos) << problem;
    const DeviceDescriptor* other = types.Find("EXIV", "Terraces64.dll", problem);
    ASSERT_NE(other, nullptr) << problem;
    EXPECT_STREQ(other->name, "Other Inverter");
    const DeviceDescriptor* inverter = types.Find("EXIV", "/p/Demo Nodes64.so", problem);
    ASSERT_NE(inverter, nullptr) << problem;
    EXPECT_STREQ(inverter->name, "Inverter");

    // A named plug-in that does not offer the tag, and a tag nobody offers.
    EXPECT_EQ(types.Find("TRRC", "Demo Nodes64.so", problem), nullptr);
    EXPECT_NE(problem.find("the plug-in \"Demo Nodes64.so\" offers no tag \"TRRC\""), std::string::npos)
        << problem;
    EXPECT_EQ(types.Find("ZZZZ", "", problem), nullptr);
    EXPECT_NE(problem.find("unknown tag \"ZZZZ\" (known: EXIV (Inverter)"), std::string::npos) << problem;
}

}  // namespace
