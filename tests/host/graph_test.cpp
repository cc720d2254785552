// The host's graph: devices from descriptors, links through the ports, the
// registry behind them, and builds upstream first.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/DeviceFixtures.h"
#include "host/graph/Graph.h"
#include "host/graph/GraphRun.h"

namespace {

using hxtest::KitTest;

// The deleter is a plain function with no state of its own, so it counts here. The graphs of the
// other tests add to the count as well, so a test that reads it has to set it to 0 first.
int gDeleted = 0;

Device* HX_CALL MakeSource() { return new hxtest::ConstantSource(0.25f); }
Device* HX_CALL MakeAdder() { return new hxtest::AddFilter(0.5f); }
Device* HX_CALL MakeNothing() { return nullptr; }
// Matches the plain new in the factories above.
void HX_CALL CountedDelete(Device* device) {
    ++gDeleted;
    delete device;
}

// Pairs a factory with the counting deleter, so that each device the graphs here delete is
// counted.
DeviceDescriptor Descriptor(DeviceFactory factory) { return hxtest::Descriptor(factory, &CountedDelete); }

class GraphTest : public KitTest {};

TEST_F(GraphTest, DevicesGetTheProjectAndFreshIdentifiers) {
    host::graph::Graph graph;
    const host::graph::NodeId a = graph.Add(Descriptor(&MakeSource));
    const host::graph::NodeId b = graph.Add(Descriptor(&MakeAdder));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(graph.Get(a)->project, graph.GetProject().Record());
    EXPECT_NE(graph.Get(a)->deviceId, 0);
    EXPECT_GT(graph.Get(b)->deviceId, graph.Get(a)->deviceId);
    // A factory that yields no device and a missing factory both give -1. Neither leaves a node
    // behind, as the list below still holds just a and b.
    EXPECT_EQ(graph.Add(Descriptor(&MakeNothing)), -1);
    EXPECT_EQ(graph.Add(Descriptor(nullptr)), -1);
    EXPECT_EQ(graph.Get(7), nullptr);
    EXPECT_EQ(graph.Nodes(), (std::vector<host::graph::NodeId>{a, b}));
}

TEST_F(GraphTest, BuildsUpstreamFirstAndHandsTheResultOn) {
    host::graph::Graph graph;
    // Added out of order on purpose: last, first and middle get rising identifiers, so a build in
    // order of identifier would start with the wrong device. Only the links can give first,
    // middle, last.
    const host::graph::NodeId last = graph.Add(Descriptor(&MakeAdder));
    const host::graph::NodeId first = graph.Add(Descriptor(&MakeSource));
    const host::graph::NodeId middle = graph.Add(Descriptor(&MakeAdder));
    ASSERT_TRUE(graph.Connect(first, 0, middle));
    ASSERT_TRUE(graph.Connect(middle, 0, last));
    EXPECT_EQ(graph.BuildOrder(last), (std::vector<host::graph::NodeId>{first, middle, last}));

    host::runtime::HostBuildContext context(host::runtime::WorldSection{0, 0, 1, 1}, 4, ModePreview);
    host::graph::GraphRun run(graph, context);
    ASSERT_TRUE(run.Build(last));
    const std::vector<host::graph::RunStep> steps = run.Steps();
    ASSERT_EQ(steps.size(), 3u);
    for (const host::graph::RunStep& step : steps) EXPECT_EQ(step.result, BuildDone) << step.node;
    // Asked for in the mode the context was built in.
    HXPacket* result = graph.Get(last)->GetOutputData(ModePreview);
    ASSERT_NE(result, nullptr);
    // A section of 1 by 1 at width 4 gives 4 * 4 = 16 samples, each 0.25 + 0.5 + 0.5 = 1.25. These
    // values are exact in binary, so comparing for equality is sound.
    EXPECT_EQ(hxtest::Samples(result), std::vector<float>(16, 1.25f));

    // The results live in the devices and not in the run, so a new run finds all three built. It
    // still keeps a step for each, upstream first.
    host::graph::GraphRun again(graph, context);
    ASSERT_TRUE(again.BuildAll());
    ASSERT_EQ(again.Steps().size(), 3u);
    EXPECT_EQ(again.Steps()[0].node, first);
    for (const host::graph::RunStep& step : again.Steps()) EXPECT_EQ(step.result, BuildAlreadyBuilt);
}

TEST_F(GraphTest, RefusesCyclesIncompatibleAndUnknownPorts) {
    host::graph::Graph graph;
    const host::graph::NodeId a = graph.Add(Descriptor(&MakeAdder));
    const host::graph::NodeId b = graph.Add(Descriptor(&MakeAdder));
    ASSERT_TRUE(graph.Connect(a, 0, b));
    // a already feeds b, so this link would close a loop; the next line tries the shortest loop, a
    // device feeding itself. With a loop there would be no order that builds upstream first.
    EXPECT_FALSE(graph.Connect(b, 0, a));
    EXPECT_FALSE(graph.Connect(a, 0, a));
    EXPECT_FALSE(graph.Connect(a, 1, b));
    EXPECT_FALSE(graph.Connect(a, 0, b, host::graph::PrimaryInput(1)));
    EXPECT_FALSE(graph.Connect(a, 0, b, host::graph::CoordinateInput())) << "a heightfield is no coordinate";
    EXPECT_FALSE(graph.Connect(a, 0, 9));
    // The refused calls must leave the one good link alone, in the ports as well as in the
    // project's count.
    EXPECT_EQ(graph.Get(b)->inputs[0]->connection, graph.Get(a)->outputs[0]);
    EXPECT_EQ(graph.GetProject().ActiveConnections(), 1);
}

TEST_F(GraphTest, ReconnectingAnInputRetiresItsOldLinkAndTagsFollowTheUpstreamDevice) {
    host::graph::Graph graph;
    const host::graph::NodeId s1 = graph.Add(Descriptor(&MakeSource));
    const host::graph::NodeId s2 = graph.Add(Descriptor(&MakeSource));
    const host::graph::NodeId f1 = graph.Add(Descriptor(&MakeAdder));
    const host::graph::NodeId f2 = graph.Add(Descriptor(&MakeAdder));
    host::runtime::Project& project = graph.GetProject();
    ASSERT_TRUE(graph.Connect(s1, 0, f1));
    // s1 now feeds two devices, so its tag must outlive the loss of either link.
    ASSERT_TRUE(graph.Connect(s1, 0, f2, host::graph::MaskInput()));
    const int32_t tag1 = project.TagOf(graph.Get(s1));
    EXPECT_EQ(project.ActiveConnections(), 2);

    // The input is taken, so the old link from s1 goes without a Disconnect: one link out and one
    // in keeps the count at 2.
    ASSERT_TRUE(graph.Connect(s2, 0, f1));
    OutputPort* out1 = graph.Get(s1)->outputs[0];
    // The port's own list and the project's registry both have to forget the old link, so each is
    // checked.
    EXPECT_EQ(out1->consumers, std::vector<Port*>{graph.Get(f2)->maskInput});
    EXPECT_EQ(project.CountLinks(out1, graph.Get(f1)->inputs[0]), 0);
    EXPECT_EQ(project.ActiveConnections(), 2);
    EXPECT_TRUE(project.TagInUse(tag1)) << "s1 still feeds f2's mask";

    // This was the last link out of s1, so its tag is released, while the tag of s2 stays in use
    // through f1.
    ASSERT_TRUE(graph.Disconnect(f2, host::graph::MaskInput()));
    EXPECT_FALSE(project.TagInUse(tag1));
    EXPECT_TRUE(project.TagInUse(project.TagOf(graph.Get(s2))));
    // No link was ever made to this input, so there is nothing to take off and the answer is
    // false.
    EXPECT_FALSE(graph.Disconnect(f2, host::graph::ParameterInput(0)));
}

TEST_F(GraphTest, RemoveDisconnectsAndDeletesThroughTheDeleter) {
    gDeleted = 0;
    {
        // The inner block ends the graph's life before the final count, so the devices it still
        // owns are counted too.
        host::graph::Graph graph;
        const host::graph::NodeId s = graph.Add(Descriptor(&MakeSource));
        const host::graph::NodeId f = graph.Add(Descriptor(&MakeAdder));
        const host::graph::NodeId g = graph.Add(Descriptor(&MakeAdder));
        ASSERT_TRUE(graph.Connect(s, 0, f));
        ASSERT_TRUE(graph.Connect(f, 0, g));
        host::runtime::HostBuildContext context(host::runtime::WorldSection{0, 0, 1, 1}, 4, ModeFull);
        // Builds first, so that f is removed from a graph that has been run and not only linked.
        host::graph::GraphRun(graph, context).Build(g);
        EXPECT_TRUE(graph.Remove(f));
        // The device is deleted at once, not when the graph goes.
        EXPECT_EQ(gDeleted, 1);
        EXPECT_EQ(graph.Get(f), nullptr);
        EXPECT_FALSE(graph.Remove(f));
        // Both neighbours must drop their pointers to the ports of f, which went with the device;
        // a pointer left on either side would dangle.
        EXPECT_TRUE(graph.Get(s)->outputs[0]->consumers.empty());
        EXPECT_EQ(graph.Get(g)->inputs[0]->connection, nullptr);
        EXPECT_EQ(graph.GetProject().ActiveConnections(), 0);
        // The other identifiers are not renumbered when a device goes, so s and g stay valid.
        EXPECT_EQ(graph.Nodes(), (std::vector<host::graph::NodeId>{s, g}));
    }
    // One deletion by Remove and two by the graph's end, for s and g. The second Remove of f
    // deleted nothing.
    EXPECT_EQ(gDeleted, 3);
}

TEST(HostBuildContext, GeometryFromASectionAndProgressForwarding) {
    // The section runs from (10, 20) to (14, 22), so it is 4 by 2. The width is given and the
    // height follows from the shape: 256 * 2 / 4 = 128.
    host::runtime::HostBuildContext context(host::runtime::WorldSection{10, 20, 14, 22}, 256, ModeThird);
    EXPECT_EQ(context.mode, ModeThird);
    EXPECT_EQ(context.width, 256);
    EXPECT_EQ(context.height, 128);
    EXPECT_EQ(context.extentX, 4.0f);
    EXPECT_EQ(context.extentY, 2.0f);
    EXPECT_EQ(context.originX, 10.0f);
    EXPECT_EQ(context.originY, 20.0f);
    // A width of 1 is raised to 2.
    host::runtime::HostBuildContext tiny(host::runtime::WorldSection{0, 0, 1, 1}, 1, ModeFull);
    EXPECT_EQ(tiny.width, 2);

    std::vector<int> seen;
    context.SetProgress([&seen](Device*, int done, int total) {
        seen.push_back(done);
        seen.push_back(total);
    });
    // Called through the base type, which is what a device gets in Compute, so the callback must
    // be reached without knowing the host's class.
    BuildContext& base = context;
    base.ReportProgress(nullptr, 3, 9);
    EXPECT_EQ(seen, (std::vector<int>{3, 9}));
    tiny.ReportProgress(nullptr, 1, 2);  // no callback: nothing happens
}

}  // namespace
