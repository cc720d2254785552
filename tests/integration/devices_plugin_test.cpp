// The three computing sample devices as the host meets them: made by the
// loaded library's factories, wired and built through the host's graph, and
// read back through the shared layouts. Covers a noise -> inverter chain,
// the noise values, the 3 x 3 rings, and world coordinates: the same world
// place gets the same height at two resolutions and in two overlapping
// sections. The sections are chosen so that every sample position is an
// exact binary fraction, so the heights can be compared bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "host/runtime/HostBuildContext.h"
#include "host/graph/Graph.h"
#include "host/graph/GraphRun.h"
#include "host/runtime/PluginLibrary.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/SampleBlocks.h"
#include "kit/Cosine.h"
#include "tests/support/BuiltPlugin.h"
#include "tests/support/FloatBits.h"

namespace {

using hxtest::Bits;

std::vector<float> Samples(HXPacket* packet) {
    if (!packet) return {};
    HeightfieldPayload* field = packet->Heightfield();
    return std::vector<float>(field->samples, field->samples + field->width * field->height);
}

class DevicesPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        library = hxtest::LoadBuiltPlugin();
        ASSERT_TRUE(library);
        ASSERT_TRUE(library->GetDevPlugin()(0, &inverter));
        ASSERT_TRUE(library->GetDevPlugin()(1, &noise));
        ASSERT_TRUE(library->GetDevPlugin()(3, &rings));
        blocks = host::runtime::SampleBlocks::Instance().LiveBlocks();
        packets = host::runtime::Counters().live;
    }
    void TearDown() override {
        graph.reset();
        EXPECT_EQ(host::runtime::SampleBlocks::Instance().LiveBlocks(), blocks);
        EXPECT_EQ(host::runtime::Counters().live, packets);
    }

    // Builds a Simple World Effect over the section and returns its heights.
    std::vector<float> Rings(const host::runtime::WorldSection& section, int resolution, int32_t width) {
        graph = std::make_unique<host::graph::Graph>();
        const host::graph::NodeId node = graph->Add(rings);
        host::runtime::HostBuildContext context(section, resolution, ModePreview);
        EXPECT_EQ(context.width, width);
        host::graph::GraphRun run(*graph, context);
        EXPECT_TRUE(run.Build(node));
        EXPECT_EQ(run.ResultOf(node, ModePreview), 1);
        return Samples(graph->Get(node)->GetOutputData(ModePreview));
    }

    std::unique_ptr<host::runtime::PluginLibrary> library;
    DeviceDescriptor inverter{}, noise{}, rings{};
    std::unique_ptr<host::graph::Graph> graph;
    int64_t blocks = 0;
    int64_t packets = 0;
};

TEST_F(DevicesPlugin, CatalogueEntries) {
    EXPECT_STREQ(inverter.tag, "EXIV");
    EXPECT_STREQ(inverter.name, "Inverter");
    EXPECT_EQ(inverter.kind, 4);
    EXPECT_STREQ(noise.tag, "EXSG");
    EXPECT_STREQ(noise.name, "Simple Noise Generator");
    EXPECT_EQ(noise.kind, 1);
    EXPECT_STREQ(rings.tag, "EXSW");
    EXPECT_STREQ(rings.name, "Simple World Effect");
    EXPECT_EQ(rings.kind, 1);
}

TEST_F(DevicesPlugin, NoiseThroughAnInverter) {
    graph = std::make_unique<host::graph::Graph>();
    const host::graph::NodeId source = graph->Add(noise);
    const host::graph::NodeId invert = graph->Add(inverter);
    ASSERT_TRUE(graph->Connect(source, 0, invert));
    graph->Get(source)->parameters.Get(0)->value.f = 1.0f;  // Roughness

    host::runtime::HostBuildContext context;
    context.mode = ModePreview;
    context.width = 11;
    context.height = 3;
    context.extentX = context.extentY = 1.0f;
    host::graph::GraphRun run(*graph, context);
    ASSERT_TRUE(run.Build(invert));
    const auto& steps = run.Steps();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].result, 1);
    EXPECT_EQ(steps[1].result, 1);

    // The noise: the draws after the seed 12121, row after row.
    const std::vector<float> drawn = Samples(graph->Get(source)->GetOutputData(ModePreview));
    ASSERT_EQ(drawn.size(), 33u);
    EXPECT_EQ(drawn[0], 6852.0f / 65535.0f);
    EXPECT_EQ(drawn[1], 3585.0f / 65535.0f);
    EXPECT_EQ(drawn[2], 21916.0f / 65535.0f);
    uint32_t s = 12121u;
    for (size_t i = 0; i < drawn.size(); ++i) {
        s = s * 214013u + 2531011u;
        EXPECT_EQ(Bits(drawn[i]), Bits(static_cast<float>((s >> 16) & 0x7FFF) / 65535.0f)) << i;
    }

    // The inverter's result: 1 - h of every sample, in a packet of its own.
    HXPacket* inverted = graph->Get(invert)->GetOutputData(ModePreview);
    const std::vector<float> result = Samples(inverted);
    ASSERT_EQ(result.size(), drawn.size());
    for (size_t i = 0; i < drawn.size(); ++i) EXPECT_EQ(Bits(result[i]), Bits(1.0f - drawn[i])) << i;
    EXPECT_STREQ(inverted->name, "Inverter: O0 : P1");

    // Built once: a second build hands the stored results on again.
    host::graph::GraphRun again(*graph, context);
    ASSERT_TRUE(again.Build(invert));
    EXPECT_EQ(again.ResultOf(invert, ModePreview), -1);
}

TEST_F(DevicesPlugin, RingsOnThreeByThree) {
    graph = std::make_unique<host::graph::Graph>();
    const host::graph::NodeId node = graph->Add(rings);
    graph->Get(node)->coordinateMode = 1;
    host::runtime::HostBuildContext context;
    context.mode = ModePreview;
    context.width = context.height = 3;
    host::graph::GraphRun run(*graph, context);
    ASSERT_TRUE(run.Build(node));
    ASSERT_EQ(run.ResultOf(node, ModePreview), 1);
    const std::vector<float> map = Samples(graph->Get(node)->GetOutputData(ModePreview));
    ASSERT_EQ(map.size(), 9u);
    const float edge = hxkit::Cos(0.5f * 3.14159f) * 0.5f + 0.5f;
    const float corner = hxkit::Cos(std::sqrt(0.5f) * 3.14159f) * 0.5f + 0.5f;
    const float expected[9] = {corner, edge, corner, edge, 1.0f, edge, corner, edge, corner};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(Bits(map[i]), Bits(expected[i])) << i;
    EXPECT_NEAR(map[1], 0.5f, 1e-5f);
    EXPECT_NEAR(map[0], 0.197f, 1e-3f);
}

TEST_F(DevicesPlugin, SameWorldPlaceSameHeight) {
    // [0, 8] at 9 samples puts samples on the whole numbers, at 33 samples
    // on the quarters; [4, 12] at 9 samples on the whole numbers again.
    const std::vector<float> coarse = Rings({0.0f, 0.0f, 8.0f, 8.0f}, 9, 9);
    const std::vector<float> fine = Rings({0.0f, 0.0f, 8.0f, 8.0f}, 33, 33);
    const std::vector<float> shifted = Rings({4.0f, 4.0f, 12.0f, 12.0f}, 9, 9);
    ASSERT_EQ(coarse.size(), 81u);
    ASSERT_EQ(fine.size(), 33u * 33u);
    ASSERT_EQ(shifted.size(), 81u);
    for (int y = 0; y <= 8; ++y)
        for (int x = 0; x <= 8; ++x) {
            SCOPED_TRACE(testing::Message() << "world (" << x << ", " << y << ")");
            const float h = coarse[y * 9 + x];
            EXPECT_EQ(Bits(fine[(4 * y) * 33 + 4 * x]), Bits(h));
            if (x >= 4 && y >= 4) {
                EXPECT_EQ(Bits(shifted[(y - 4) * 9 + (x - 4)]), Bits(h));
            }
        }
    // The rings are round the default reference point (0.5, 0.5): world
    // (0, 0) and (1, 1) lie at the same distance from it.
    EXPECT_EQ(Bits(coarse[0]), Bits(coarse[1 * 9 + 1]));
    EXPECT_NE(Bits(coarse[0]), Bits(coarse[2 * 9 + 2]));
}

}  // namespace
