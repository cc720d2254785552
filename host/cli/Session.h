// One use of the host program: the loaded plug-in, the graph of live
// devices made from a graph file or a project, and the builds, pictures and
// project files made from them. Session.cpp loads, builds and saves;
// SessionPictures.cpp writes the pictures; SessionSummary.cpp reports.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "contract/HXPacket.h"
#include "host/cli/Options.h"
#include "host/cli/Progress.h"
#include "host/graph/Graph.h"
#include "host/graph/GraphFile.h"
#include "host/graph/GraphLoader.h"
#include "host/graph/ProjectFile.h"
#include "host/runtime/PluginLibrary.h"

namespace host::cli {

class Session {
public:
    explicit Session(const Options& options);
    ~Session();

    // Reads the graph file and makes its devices (settings applied, ports
    // connected).
    bool LoadGraph(const std::string& path);
    // Reads a project and restores its devices from their saved forms.
    bool OpenProject(const std::string& path);

    // What a build leaves on the devices' outputs: every result (for a
    // project to save, or a restored one), or only the copies their
    // consumers hold, each producer giving its own up once every consumer
    // has one (a run that saves nothing, so that a result is not held twice).
    enum class Keep { EveryResult, ConsumersCopies };
    // Runs the graph in the graph's (or --mode) build mode (devices that
    // feed Coordinate Inputs are built in preview mode first), showing the
    // progress and keeping each step for the summary.
    bool Build(Keep keep);
    // Writes the pictures of every output device from GetOutputData(0).
    bool WritePictures();
    // Saves the graph and every device's settings and results.
    bool SaveProject(const std::string& path);
    // Deletes the graph's devices and warns of the host packets and blocks
    // the plug-in left behind (the command's status is not changed).
    void CloseGraph();
    // Paging statistics and the like, after the work is done.
    void PrintSummary();
    // Before building: the picture folder exists or can be made, and a file
    // can be created in it (when pictures are to be written at all).
    bool CheckPictureFolder();
    // The --summary file (when asked for): what was built, how long it
    // took, the files written, paging figures, warnings, and whether the
    // command succeeded. False when the summary itself cannot be written.
    bool WriteSummary(bool ok);
    // True (with the error set) when the plug-in reported an error since the
    // session began: what it made cannot be trusted.
    bool PluginReportedErrors();

    int32_t Mode() const { return spec_.mode; }
    void SetMode(int32_t mode) { spec_.mode = mode; }
    // Where the human-readable report goes: standard output, or standard
    // error when the JSON summary takes standard output.
    std::FILE* Report() const { return report_; }
    const std::string& Error() const { return error_; }
    // The graph and its live devices, in the file's order (after LoadGraph
    // or OpenProject).
    const host::graph::GraphSpec& Spec() const { return spec_; }
    Device* DeviceAt(size_t index) const { return graph_->Get(nodes_[index]); }

private:
    // Loads every plug-in of the graph (or given with --plugin) and makes
    // the list of loaded types: their device types and the host's own.
    bool LoadPlugin(const std::string& baseFolder);
    // "; the devices "a", "b" come from it": the graph's devices that name
    // `plugin` as theirs.
    std::string DevicesFrom(const std::string& plugin) const;
    // Makes the graph's devices from the loaded types; notes where each came from.
    bool CreateDevices();
    // The part of the graph's world this run builds (the whole, or a
    // tile of it with --tile); false with the error set.
    bool ChooseSection();
    bool SetUpProject();
    bool SetUpPaging();
    // Tells the graph run's steps to the progress display.
    class Steps;
    // True (with the error set) once a paged-out result could not be read
    // back or memory ran out: the run has lost data and must end without
    // writing results.
    bool Stopped();
    void OutOfMemory();
    // Runs `work` as `activity` ("building device ..."), turning running out
    // of memory into the session's error; false when the session stopped.
    template <typename Work>
    bool Guarded(const std::string& activity, Work work);
    std::string Title(size_t index) const;
    using Clock = std::chrono::steady_clock;
    static double Seconds(Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double>(to - from).count();
    }
    int IndexOf(host::graph::NodeId node) const;

    // The summary as JSON (SessionSummary.cpp).
    nlohmann::json SummaryJson(bool ok) const;

    Options options_;
    std::FILE* report_ = stdout;
    std::string source_;  // the graph or project file
    std::string error_;
    std::vector<std::string> warnings_;
    // What WritePictures wrote for each output device.
    struct WrittenOutput {
        std::string device;
        int32_t width = 0, height = 0;
        float lowest = 0.0f, highest = 0.0f;
        std::vector<std::pair<std::string, uint64_t>> files;  // path, bytes
    };
    std::vector<WrittenOutput> written_;
    host::graph::GraphSpec spec_;
    std::vector<std::string> pluginPaths_;  // the loaded plug-in files
    // Opening a project: what it records of its plug-ins' files.
    const host::graph::ProjectData* opening_ = nullptr;
    // The graph (or the project's graph) was read: spec_ holds its world.
    bool graphRead_ = false;
    // Host packets alive when the session began, and the sample blocks.
    std::vector<HXPacket*> packetsBefore_;
    int64_t blocksBefore_ = 0;
    // The libraries outlive the graph: the devices live on their heaps.
    std::vector<std::unique_ptr<host::runtime::PluginLibrary>> libraries_;
    host::graph::TypeList types_;
    std::vector<std::string> sources_;  // the plug-in file of each device ("" for the host's)
    std::unique_ptr<host::graph::Graph> graph_;
    std::vector<host::graph::NodeId> nodes_;
    mutable std::unordered_map<host::graph::NodeId, int> indexOf_;  // node -> place in nodes_
    Progress progress_;
    struct StepResult {
        int index;       // device in the graph file
        int32_t mode;
        int32_t result;  // what Build answered
        double seconds;
    };
    std::vector<StepResult> results_;
    double buildSeconds_ = 0.0;     // first Build to last, summed over passes
    double pictureSeconds_ = 0.0;
    int picturesWritten_ = 0;
    bool picturesDone_ = false;     // every output device's files are written
    bool stopped_ = false;
    std::string activity_;              // what the session is doing, for messages
    size_t errorsBefore_ = 0;  // plug-in error reports before the session
    int64_t failedAllocationsBefore_ = 0;
    // The memory budget, when one is given: the host's pager checks it on
    // every sample allocation and after each Build; its counters as they
    // were when the session began.
    struct Budgeted {
        uint64_t budget = 0;
        int64_t writtenBefore = 0;
        int64_t readBackBefore = 0;   // page files read back at least once
        int64_t neverReadBefore = 0;  // page files deleted (or waiting) without being read back
        size_t failuresBefore = 0;
        uint64_t mostWaiting = 0;  // results waiting on ports after a build, at most
    };
    std::unique_ptr<Budgeted> budgeted_;
};

template <typename Work>
bool Session::Guarded(const std::string& activity, Work work) {
    activity_ = activity;
    try {
        work();
    } catch (const HXException&) {
        OutOfMemory();
    } catch (const std::bad_alloc&) {
        OutOfMemory();
    }
    return !Stopped();
}

}  // namespace host::cli
