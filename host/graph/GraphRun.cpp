/*
 * Builds a graph's devices in dependency order, in one pass or two. Build chooses the order and
 * the mode of each pass; Pass calls the devices, times them and checks after each one whether
 * memory or data was lost. Once a run has stopped it stays stopped, and later calls of Build
 * return false without building. Losses are found by comparing host-wide counters with their
 * values from the start of the run.
 */
#include "host/graph/GraphRun.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <unordered_set>

#include "contract/BuildContext.h"
#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "host/paging/PageFiles.h"
#include "host/paging/Pager.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/PluginCall.h"
#include "host/runtime/SampleBlocks.h"

namespace host::graph {

namespace {

using Clock = std::chrono::steady_clock;

double Between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

int64_t RefusedAllocations() { return runtime::SampleBlocks::Instance().FailedAllocations(); }

}  // namespace

GraphRun::GraphRun(Graph& graph, runtime::HostBuildContext& context, Report* report)
    : graph_(graph),
      context_(context),
      report_(report),
      refusalsBefore_(RefusedAllocations()),
      readFailuresBefore_(paging::PageFiles::Instance().ReadFailures().size()) {}

int32_t GraphRun::ResultOf(NodeId node, int32_t mode) const {
    // Searched from the end because a node can be built several times in one mode, and the latest
    // answer counts.
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step)
        if (step->node == node && step->mode == mode) return step->result;
    return BuildNothing;
}

void GraphRun::RethrowOutOfMemory() const {
    if (outOfMemory_) std::rethrow_exception(outOfMemory_);
}

bool GraphRun::Lost() const {
    // The counters are shared by the whole process, so only the difference from the starting
    // values matters, not whether they are zero.
    return paging::PageFiles::Instance().ReadFailures().size() != readFailuresBefore_ ||
           RefusedAllocations() != refusalsBefore_;
}

bool GraphRun::Build(const std::vector<NodeId>& targets) {
    if (stop_ != Stop::None) return false;
    const int32_t mode = context_.mode;
    if (mode != ModePreview) {
        // Looked for in the order the devices were made, so that the pass
        // does not depend on the order of the targets.
        const std::vector<NodeId> order = graph_.BuildOrder(targets);
        const std::unordered_set<NodeId> built(order.begin(), order.end());
        std::vector<NodeId> sources;
        for (NodeId node : graph_.Nodes()) {
            if (!built.count(node)) continue;
            Device* device = graph_.Get(node);
            Device* source = device->coordinateInput ? device->coordinateInput->GetConnectedDevice() : nullptr;
            const NodeId feeder = graph_.Find(source);
            if (feeder >= 0) sources.push_back(feeder);
        }
        const std::vector<NodeId> feeders = graph_.BuildOrder(sources);
        if (!feeders.empty()) {
            // Devices are handed the context itself, so its mode must change along with the pass.
            // It is put back before the result is looked at, so a failed preview pass leaves the
            // caller's mode intact.
            context_.mode = ModePreview;
            const bool done = Pass(feeders, ModePreview);
            context_.mode = mode;
            if (!done) return false;
        }
    }
    // The feeders come up again here when the targets depend on them, so one feeder can have both
    // a preview step and a step in the full mode.
    return Pass(graph_.BuildOrder(targets), mode);
}

bool GraphRun::Pass(const std::vector<NodeId>& order, int32_t mode) {
    paging::Pager& pager = paging::Pager::Instance();
    Clock::time_point first{}, last{};
    for (size_t i = 0; i < order.size(); ++i) {
        const NodeId node = order[i];
        if (report_) report_->Begins(static_cast<int>(i + 1), static_cast<int>(order.size()), node, mode);
        const Clock::time_point start = Clock::now();
        if (i == 0) first = start;
        RunStep step{node, mode, BuildNothing, 0.0};
        try {
            Device* device = graph_.Get(node);
            const runtime::PluginCall call("the Build of " + runtime::PluginCall::DeviceTitle(device));
            step.result = device->Build(&context_);
            // A negative budget means none is set. The held bytes are read after Enforce, so the
            // peak is what remained after paging out.
            if (pager.Budget() >= 0) {
                pager.Enforce();
                mostHeld_ = std::max(mostHeld_, pager.HeldBytes());
            }
        } catch (const HXException&) {
            // Kept so that RethrowOutOfMemory can throw the same exception later. Exceptions of
            // other types are not caught and leave Build.
            outOfMemory_ = std::current_exception();
        } catch (const std::bad_alloc&) {
            outOfMemory_ = std::current_exception();
        }
        last = Clock::now();
        step.seconds = Between(start, last);
        // Lost is asked even when Build returned normally, since a refused allocation or a failed
        // read need not surface as an exception. An exception takes precedence over it as the
        // reason.
        if (outOfMemory_) stop_ = Stop::OutOfMemory;
        else if (Lost()) stop_ = Stop::DataLost;
        if (report_) report_->Ends(step, stop_ != Stop::None);
        // The report hears of the failed step, but leaving before the push keeps it out of Steps.
        // Its time still counts in the total below.
        if (stop_ != Stop::None) break;
        steps_.push_back(step);
    }
    if (!order.empty()) seconds_ += Between(first, last);
    return stop_ == Stop::None;
}

}  // namespace host::graph
