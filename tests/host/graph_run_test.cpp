// A graph run: the preview pass for what feeds a Coordinate Input, the
// steps it reports and keeps, and how it stops when memory runs out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/graph/Graph.h"
#include "host/graph/GraphRun.h"
#include "host/paging/PageFiles.h"
#include "host/runtime/TestSwitches.h"
#include "tests/support/DeviceFixtures.h"

namespace {

using host::graph::GraphRun;
using hxtest::Descriptor;
using host::graph::NodeId;
using host::graph::RunStep;

// Sends a point on its one output.
class PointSource : public Generator {
public:
    // No input and one coordinate output: the packet type has to match what a Coordinate Input
    // takes, or the Connect in the first test would be refused.
    PointSource() { SetupPorts(0, 1, PacketCoordinate); }
    bool Compute(BuildContext* context) override {
        StoreData(hxtest::MakeCoordinate(3.0f, 4.0f), 0, context);
        return true;
    }
};

// Loses data while it builds: a page file that cannot be read back, or a
// sample block the host refuses.
class Losing : public Generator {
public:
    Losing() { SetupPorts(0, 1, PacketHeightfield); }
    bool Compute(BuildContext*) override {
        if (refuse) {
            // A limit of 0 makes the 64-byte request below fail. The limit goes back to -1 before
            // returning, since the switch is global and would otherwise refuse the blocks of
            // devices built later too. EXPECT rather than ASSERT checks the result, so the rest of
            // Compute still runs.
            host::runtime::Switches().blockLimit = 0;
            void* block = hxkit::gServices->AllocMemory(64);
            host::runtime::Switches().blockLimit = -1;
            EXPECT_EQ(block, nullptr);
        } else {
            host::paging::PageFiles::Instance().NoteReadFailure("lost-page", "gone");
        }
        // Both ways answer false, so the answer alone does not tell them apart; the run has to
        // learn of the loss from what the host recorded meanwhile.
        return false;
    }
    // Static because the graph is handed a descriptor and not an instance, so the test sets the
    // choice before the run calls Compute.
    static bool refuse;
};
bool Losing::refuse = false;

// Runs out of memory as a device does when the host has none left.
class Exhausted : public Generator {
public:
    Exhausted() { SetupPorts(0, 1, PacketHeightfield); }
    // The exception leaves Compute, but BuildAll in the test below returns false instead of
    // passing it on.
    bool Compute(BuildContext*) override { throw HXException(); }
};


// What the run told, one line a call: "begin 1/3 node 2 mode 0", "end node 2
// mode 0 answer 1" or "failed node 2".
class Told : public GraphRun::Report {
public:
    void Begins(int step, int steps, NodeId node, int32_t mode) override {
        lines.push_back("begin " + std::to_string(step) + "/" + std::to_string(steps) + " node " +
                        std::to_string(node) + " mode " + std::to_string(mode));
    }
    // A failed step is told by its node alone, so its mode and result are not looked at. Either
    // way each begun step ends in one more line.
    void Ends(const RunStep& step, bool failed) override {
        lines.push_back(failed ? "failed node " + std::to_string(step.node)
                               : "end node " + std::to_string(step.node) + " mode " + std::to_string(step.mode) +
                                     " answer " + std::to_string(step.result));
    }
    std::vector<std::string> lines;
};

class GraphRunTest : public hxtest::KitTest {};

// Only node 0 feeds a Coordinate Input, so only it gets the extra mode 1 step, in a pass numbered
// 1/1 of its own. In ModePreview that pass would repeat the main one, so it is left out.
TEST_F(GraphRunTest, CoordinateFeedersArePreviewedFirstInEveryModeButPreview) {
    struct Case {
        int32_t mode;
        std::vector<std::string> told;
    };
    // point (node 0) -> the source's Coordinate Input; source (1) -> add (2).
    const Case cases[] = {
        {ModeFull,
         {"begin 1/1 node 0 mode 1", "end node 0 mode 1 answer 1", "begin 1/3 node 0 mode 0",
          "end node 0 mode 0 answer 1", "begin 2/3 node 1 mode 0", "end node 1 mode 0 answer 1",
          "begin 3/3 node 2 mode 0", "end node 2 mode 0 answer 1"}},
        {ModeThird,
         {"begin 1/1 node 0 mode 1", "end node 0 mode 1 answer 1", "begin 1/3 node 0 mode 2",
          "end node 0 mode 2 answer 1", "begin 2/3 node 1 mode 2", "end node 1 mode 2 answer 1",
          "begin 3/3 node 2 mode 2", "end node 2 mode 2 answer 1"}},
        {ModePreview,
         {"begin 1/3 node 0 mode 1", "end node 0 mode 1 answer 1", "begin 2/3 node 1 mode 1",
          "end node 1 mode 1 answer 1", "begin 3/3 node 2 mode 1", "end node 2 mode 1 answer 1"}},
    };
    // Each case gets a fresh graph: built data stays with the devices, and a second build in the
    // same mode would answer BuildAlreadyBuilt instead of 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        host::graph::Graph graph;
        // The order of the Add calls matters, since the expected lines spell out the identifiers
        // 0, 1 and 2.
        const NodeId point = graph.Add(Descriptor<PointSource>());
        const NodeId source = graph.Add(Descriptor<hxtest::ConstantSource>());
        const NodeId add = graph.Add(Descriptor<hxtest::AddFilter>());
        ASSERT_TRUE(graph.Connect(point, 0, source, host::graph::CoordinateInput()));
        ASSERT_TRUE(graph.Connect(source, 0, add));
        host::runtime::HostBuildContext context = hxtest::Context(c.mode);
        Told told;
        GraphRun run(graph, context, &told);
        ASSERT_TRUE(run.Build(add));
        EXPECT_EQ(told.lines, c.told);
        // Each step gives a begin and an end line, so ModeFull keeps 8 / 2 = 4 steps, the preview
        // step among them, and ModePreview keeps 6 / 2 = 3.
        EXPECT_EQ(run.Steps().size(), c.told.size() / 2);
        EXPECT_EQ(context.mode, c.mode) << "the context's mode is left as it was";
        EXPECT_EQ(run.ResultOf(add, c.mode), BuildDone);
        // Asks for a mode that add was not built in: ModeFull for the ModeThird case, ModeThird
        // for the other two. The preview pass does not reach add, as it feeds nothing.
        EXPECT_EQ(run.ResultOf(add, c.mode == ModeThird ? ModeFull : ModeThird), BuildNothing) << "never built in that mode";
        EXPECT_EQ(run.Stopped(), GraphRun::Stop::None);
    }
}

TEST_F(GraphRunTest, RunningOutOfMemoryStopsTheRunAtThatDevice) {
    host::graph::Graph graph;
    // Linked to nothing, so its finished step shows that work done before the failure is kept.
    const NodeId first = graph.Add(Descriptor<hxtest::ConstantSource>());
    const NodeId exhausted = graph.Add(Descriptor<Exhausted>());
    const NodeId after = graph.Add(Descriptor<hxtest::AddFilter>());
    ASSERT_TRUE(graph.Connect(exhausted, 0, after));
    host::runtime::HostBuildContext context = hxtest::Context(ModeFull);
    Told told;
    GraphRun run(graph, context, &told);
    EXPECT_FALSE(run.BuildAll());
    EXPECT_EQ(run.Stopped(), GraphRun::Stop::OutOfMemory);
    // The total of 3 counts the device that is never reached. Node 1 has a begin line and a failed
    // line, and node 2 has none.
    EXPECT_EQ(told.lines, (std::vector<std::string>{"begin 1/3 node 0 mode 0", "end node 0 mode 0 answer 1",
                                                    "begin 2/3 node 1 mode 0", "failed node 1"}));
    ASSERT_EQ(run.Steps().size(), 1u) << "the failed step is not kept";
    EXPECT_EQ(run.Steps()[0].node, first);
    EXPECT_FALSE(run.Build(after)) << "a stopped run builds nothing more";
    // Still the four lines from before: the refused Build does not even announce a step.
    EXPECT_EQ(told.lines.size(), 4u);
    // BuildAll only noted the failure; a caller who wants the exception asks for it here, after
    // the run.
    EXPECT_THROW(run.RethrowOutOfMemory(), HXException);

    // Being stopped belongs to the run and not to the graph, so a new run over the same graph
    // works. It also shows that the report may be left out, and that nothing is thrown when memory
    // did not run out.
    GraphRun fine(graph, context);
    EXPECT_TRUE(fine.Build(first));
    EXPECT_NO_THROW(fine.RethrowOutOfMemory());
}

TEST_F(GraphRunTest, DataLostDuringTheRunStopsItDataLostBeforeDoesNot) {
    // Lost by an earlier run of the process: this one is not stopped by it.
    host::paging::PageFiles::Instance().NoteReadFailure("earlier-page", "gone");
    // Both rounds share one process, so the loss noted in the first round is itself an earlier
    // loss for the second.
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "allocation refused" : "page file lost");
        Losing::refuse = refuse;
        host::graph::Graph graph;
        const NodeId first = graph.Add(Descriptor<hxtest::ConstantSource>());
        const NodeId losing = graph.Add(Descriptor<Losing>());
        // Linked to nothing, so only the stop can keep it from being built, not a missing input.
        graph.Add(Descriptor<hxtest::ConstantSource>());
        host::runtime::HostBuildContext context = hxtest::Context(ModeFull);
        // Succeeds although a loss is already on record, which shows that a run counts only what
        // is lost after it began.
        GraphRun before(graph, context);
        ASSERT_TRUE(before.Build(first));
        GraphRun run(graph, context);
        EXPECT_FALSE(run.BuildAll());
        EXPECT_EQ(run.Stopped(), GraphRun::Stop::DataLost);
        ASSERT_EQ(run.Steps().size(), 1u) << "the device after the loss is not built";
        EXPECT_EQ(run.Steps()[0].node, first);
        // The step that lost data is not kept, so its device answers the same as one that was
        // never built.
        EXPECT_EQ(run.ResultOf(losing, ModeFull), BuildNothing);
        // Throws only after Stop::OutOfMemory; lost data is told by Stopped() alone.
        EXPECT_NO_THROW(run.RethrowOutOfMemory());
    }
}

}  // namespace
