// Which plug-in a graph's text names: NAME64 and NAME are the 64-bit and
// the 32-bit file of one plug-in, whatever the folder and the suffix.
#include <gtest/gtest.h>

#include "host/graph/GraphFile.h"

using host::graph::NamesPlugin;
using host::graph::PluginName;

TEST(PluginNames, OnePluginWhateverTheWidthFolderAndSuffix) {
    struct Case {
        const char* text;
        const char* name;
    } cases[] = {
        {"Weathering64.so", "Weathering"}, {"Weathering.so", "Weathering"},  {"Weathering", "Weathering"},
        {"/a/b/Weathering64.dll", "Weathering"}, {"Demo Nodes64.so", "Demo Nodes"}, {"my.plugin.so", "my.plugin"},
        {"64.so", "64"},  // nothing but the width: kept
    };
    for (const Case& c : cases) EXPECT_EQ(PluginName(c.text), c.name) << c.text;
    EXPECT_TRUE(NamesPlugin("Weathering", "/x/Weathering64.so"));
    EXPECT_TRUE(NamesPlugin("/old/place/Weathering.so", "/x/Weathering64.so"));
    EXPECT_FALSE(NamesPlugin("Weather", "/x/Weathering64.so"));
}

