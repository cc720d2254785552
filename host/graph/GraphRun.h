// One build of a graph, as every part of the host runs it (the program's
// commands, the validator, the tests, the benchmarks and the cross-build
// check): the build order, a preview pass first for the devices feeding a
// Coordinate Input, a guard against running out of memory around each
// device, the pager's enforcement of its budget after each build, and the
// steps' results for progress and summaries.
//
// Usage:
//   host::runtime::HostBuildContext context(section, 512, ModeFull);
//   host::graph::GraphRun run(graph, context);
//   run.Build(output);        // everything feeding output, then output
//   for (const host::graph::RunStep& step : run.Steps()) ...
//
// A run is used from one thread; runs of different graphs may go on at
// once on several threads. Progress reports go to the context's own
// callback, on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "host/graph/Graph.h"
#include "host/runtime/HostBuildContext.h"

namespace host::graph {

// One device built: which, in what mode, what its Build answered and how
// long it took.
struct RunStep {
    NodeId node;
    int32_t mode;
    int32_t result;
    double seconds;
};

class GraphRun {
public:
    // Told before and after each device of a pass, on the calling thread.
    class Report {
    public:
        virtual ~Report() = default;
        // Step `step` (from 1) of the `steps` of a pass builds `node` in
        // `mode`.
        virtual void Begins(int step, int steps, NodeId node, int32_t mode) = 0;
        // The step ended; `failed` when memory ran out or a result was lost
        // during it (the run then stops, and the step is not in Steps()).
        virtual void Ends(const RunStep& step, bool failed) = 0;
    };

    // Why a run stopped before its last step.
    enum class Stop {
        None,
        OutOfMemory,  // a device's Build threw HXException or std::bad_alloc
        DataLost,     // a page file could not be read back, or an allocation was refused
    };

    // Builds devices of `graph` with the context's geometry, in the
    // context's mode. Both must outlive the run.
    GraphRun(Graph& graph, runtime::HostBuildContext& context, Report* report = nullptr);

    // Allocations of sample blocks refused after the host had refused
    // `count` in all count as data this run lost; by default, those refused
    // after the run was made.
    void CountRefusalsSince(int64_t count) { refusalsBefore_ = count; }

    // Builds `targets` and everything feeding them, each device once and
    // after everything it depends on. When the mode is not preview, the
    // devices feeding a Coordinate Input (and what feeds them) are built in
    // preview mode first: a device reads its reference point from that
    // preview result whatever mode is built. With a budget set on the
    // pager, the pager pages results out after each build. False when the
    // run stopped (Stopped() says why); a device answering "nothing" does
    // not stop it.
    bool Build(const std::vector<NodeId>& targets);
    bool Build(NodeId target) { return Build(std::vector<NodeId>{target}); }
    // Every device of the graph.
    bool BuildAll() { return Build(graph_.Nodes()); }

    // Every completed step so far, in order, over all calls of Build.
    const std::vector<RunStep>& Steps() const { return steps_; }
    // What the last step of `node` in `mode` answered; BuildNothing when
    // it was not built.
    int32_t ResultOf(NodeId node, int32_t mode) const;
    // Seconds from the start of each pass's first step to the end of its
    // last, summed over the passes.
    double Seconds() const { return seconds_; }
    // The most bytes held in memory by results and kept blocks after a
    // build, measured only while the pager has a budget.
    uint64_t MostHeld() const { return mostHeld_; }

    Stop Stopped() const { return stop_; }
    // Throws again what stopped the run with Stop::OutOfMemory; nothing
    // otherwise.
    void RethrowOutOfMemory() const;

private:
    bool Pass(const std::vector<NodeId>& order, int32_t mode);
    // True when data was lost since the run began.
    bool Lost() const;

    Graph& graph_;
    runtime::HostBuildContext& context_;
    Report* report_;
    int64_t refusalsBefore_;
    // Page files that could not be read back before the run: only those
    // after it count as data this run lost.
    size_t readFailuresBefore_;
    std::vector<RunStep> steps_;
    double seconds_ = 0.0;
    uint64_t mostHeld_ = 0;
    Stop stop_ = Stop::None;
    std::exception_ptr outOfMemory_;
};

}  // namespace host::graph
