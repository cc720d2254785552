// Every saved form the sample devices write, compared byte for byte with the
// committed golden files in tests/data/saved: the settings of each device
// fresh and edited (label, both switches, box position, every parameter),
// and the results of a full build, as a filter's "DSES" form and an output
// device's "OSES" form. The 32-bit, the 64-bit and the Windows builds all
// check the same files, so any change of a saved byte shows here.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/DeviceFixtures.h"
#include "host/graph/Graph.h"
#include "host/graph/GraphRun.h"
#include "tests/support/SampleDevices.h"
#include "tests/support/SavedForms.h"

namespace {

using hxtest::Descriptor;
using hxtest::kSamples;
using hxtest::Sample;
using hxtest::Saved;
using hxtest::DataPath;
using hxtest::KeepProduced;
using hxtest::ReadFile;

class GoldenForms : public hxtest::KitTest {};

// Changes every setting the settings form carries, each to a value that
// differs from the constructor's.
void Edit(Device& device) {
    device.SetLabel("edited label");
    device.enabled = !device.enabled;
    device.bypass = !device.bypass;
    device.position[0] = 0.125f;
    device.position[1] = 0.8125f;
    for (int32_t i = 0; i < device.parameters.Count(); ++i) {
        Parameter& p = *device.parameters.Get(i);
        SCOPED_TRACE(p.name);
        const Parameter before = p;
        if (p.type == ParameterType::Float) {
            const float span = p.maximum.f - p.minimum.f;
            p.value.f = p.minimum.f + span * 0.375f;
            if (p.value.f == before.value.f) p.value.f = p.minimum.f + span * 0.625f;
            EXPECT_NE(p.value.f, before.value.f);
        } else {
            p.value.i = p.value.i != p.maximum.i ? p.maximum.i : p.minimum.i;
            EXPECT_NE(p.value.i, before.value.i);
        }
    }
}

void ExpectGolden(const std::string& file, const std::string& produced) {
    SCOPED_TRACE(file);
    KeepProduced(file, produced);
    const std::string golden = ReadFile(DataPath(file));
    ASSERT_FALSE(golden.empty()) << "golden file missing";
    EXPECT_EQ(produced, golden);
}

TEST_F(GoldenForms, SettingsFreshAndEdited) {
    for (const Sample& sample : kSamples) {
        std::unique_ptr<Device> device = sample.make();
        ExpectGolden(std::string(sample.name) + "_fresh.bin", Saved(*device));
        Edit(*device);
        const std::string edited = Saved(*device);
        ExpectGolden(std::string(sample.name) + "_edited.bin", edited);
        // The edited form also reads back into a fresh device unchanged.
        std::unique_ptr<Device> reread = sample.make();
        std::istringstream in(edited);
        ASSERT_TRUE(reread->Load(in));
        EXPECT_EQ(Saved(*reread), edited);
    }
}

// noise -> inverter -> output, built in full on a small section; the
// inverter keeps its result as "DSES", the output device as "OSES".
TEST_F(GoldenForms, ResultsOfAFullBuild) {
    host::graph::Graph graph;
    const host::graph::NodeId noise = graph.Add(Descriptor<SimpleGenerator>());
    const host::graph::NodeId invert = graph.Add(Descriptor<Inverter>());
    const host::graph::NodeId out = graph.Add(Descriptor<SimpleOutput>());
    ASSERT_GE(noise, 0);
    ASSERT_GE(invert, 0);
    ASSERT_GE(out, 0);
    // Fixed identifiers: the forms carry them.
    graph.Get(noise)->deviceId = 11;
    graph.Get(invert)->deviceId = 12;
    graph.Get(out)->deviceId = 13;
    ASSERT_TRUE(graph.Connect(noise, 0, invert));
    ASSERT_TRUE(graph.Connect(invert, 0, out));

    const host::runtime::WorldSection section{-300.0f, 100.0f, 700.0f, 600.0f};
    graph.GetProject().SetCurrentExtent(graph.GetProject().AddExtent(section, 12));
    host::runtime::HostBuildContext context(section, 12, ModeFull);
    host::graph::GraphRun run(graph, context);
    ASSERT_TRUE(run.BuildAll());
    for (const host::graph::RunStep& step : run.Steps()) EXPECT_EQ(step.result, BuildDone);

    std::ostringstream dses, oses;
    ASSERT_TRUE(graph.Get(invert)->SaveOutputs(dses));
    ASSERT_TRUE(graph.Get(out)->SaveOutputs(oses));
    ASSERT_EQ(dses.str().substr(0, 4), "DSES");
    ASSERT_EQ(oses.str().substr(0, 4), "OSES");
    ExpectGolden("inverter_results_dses.bin", dses.str());
    ExpectGolden("simple_output_results_oses.bin", oses.str());
}

}  // namespace
