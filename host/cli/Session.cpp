/*
 * Takes a graph or project from its file to built results: it reads the description, picks the
 * part of the world to build, sets memory limits, loads plug-ins, creates and connects devices,
 * runs them and can save everything as a project. LoadGraph and OpenProject share that path and
 * differ mainly in where the devices' state comes from. One index means the same device in
 * spec_.devices, nodes_ and sources_. A failing step returns false with its reason in error_,
 * while warnings_ collects what does not end the work. Lost data or memory sets stopped_ for good.
 */
#include "host/cli/Session.h"

#include "host/platform/System.h"
#include "host/graph/JsonText.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "contract/BuildContext.h"
#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "host/cli/PluginSearch.h"
#include "host/graph/GraphLoader.h"
#include "host/graph/GraphRun.h"
#include "host/graph/HostDevices.h"
#include "host/graph/ProjectFile.h"
#include "host/output/OutputPaths.h"
#include "host/paging/PageFiles.h"
#include "host/paging/Pager.h"
#include "host/graph/Tiles.h"
#include "host/runtime/HostBuildContext.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/PluginReports.h"
#include "host/runtime/SampleBlocks.h"
#include "host/runtime/TestSwitches.h"

namespace host::cli {

namespace fs = std::filesystem;

namespace {

const char* Outcome(int32_t result) {
    switch (result) {
        case BuildDisabled: return "disabled, skipped";
        case BuildAlreadyBuilt: return "already built, handed on again";
        case BuildNothing: return "produced nothing";
        case BuildDone: return "built";
        default: return "unexpected answer";
    }
}


}  // namespace

// The error reports, failed allocations, packets and blocks are counted for the whole process, so
// their state at this moment is kept as a baseline and later checks look at the difference.
Session::Session(const Options& options)
    : options_(options),
      // Standard output may carry JSON (--summary -, show --json -).
      report_(options.summary == "-" || options.json == "-" ? stderr : stdout),
      progress_(stderr, Progress::StyleFor(stderr, options.quiet)),
      errorsBefore_(host::runtime::PluginReports::Instance().Errors().size()),
      failedAllocationsBefore_(host::runtime::SampleBlocks::Instance().FailedAllocations()) {
    packetsBefore_ = host::runtime::LivePackets();
    blocksBefore_ = host::runtime::SampleBlocks::Instance().LiveBlocks();
}

// The devices must be gone before the count, or their own packets would be reported as left
// behind. The libraries stay loaded until the destructor. A second call does nothing, and Title or
// DeviceAt must not be used afterwards, since they go through graph_.
void Session::CloseGraph() {
    if (!graph_) return;
    graph_.reset();
    const std::string left = host::runtime::PacketsLeft(packetsBefore_, blocksBefore_);
    if (left.empty()) return;
    warnings_.push_back("after its devices were deleted the plug-in left " + left + " behind");
    std::fprintf(stderr, "hxhost: warning: %s\n", warnings_.back().c_str());
}

Session::~Session() {
    progress_.Finish();
    graph_.reset();  // devices go before the libraries that made them
    libraries_.clear();
}

std::string Session::Title(size_t index) const {
    const auto& d = spec_.devices[index];
    Device* device = graph_->Get(nodes_[index]);
    return host::platform::Printable(d.name) + " (" + host::platform::Printable(device->GetName()) + ")";
}

int Session::IndexOf(host::graph::NodeId node) const {
    // The map is rebuilt when its size differs from that of nodes_. This relies on nodes_ being
    // filled once: swapping nodes for an equal number of others would leave old places in the map.
    if (indexOf_.size() != nodes_.size()) {
        indexOf_.clear();
        for (size_t i = 0; i < nodes_.size(); ++i) indexOf_.emplace(nodes_[i], static_cast<int>(i));
    }
    auto found = indexOf_.find(node);
    return found == indexOf_.end() ? -1 : found->second;
}

// Finds and loads each plug-in in turn and adds its device types to types_. The empty graph is
// made last, so after a failure graph_ is still null and no device can be created. Plug-ins loaded
// before the failing one stay in libraries_ until the session ends.
bool Session::LoadPlugin(const std::string& baseFolder) {
    // --plugin replaces the plug-ins the graph names; none at all is the
    // default plug-in.
    const bool given = !options_.plugins.empty();
    std::vector<std::string> names = given ? options_.plugins : spec_.plugins;
    if (names.empty()) names.push_back("");
    // A pointer of 8 bytes gives 64, the width whose recorded file is asked for below.
    const int bits = static_cast<int>(sizeof(void*) * 8);
    for (const std::string& name : names) {
        // An empty notFound means that the file was found. Both searches put their message there,
        // which is why the result of FindProjectPlugin itself is not looked at.
        std::string notFound, note, path;
        if (opening_ && !given) {
            // A project's plug-in: the file recorded for this width, looked
            // for beside the project first and checked before it is loaded.
            const host::graph::PluginRecord* record = opening_->Plugin(name);
            FindProjectPlugin(name, record ? record->File(bits) : nullptr, baseFolder,
                              record ? static_cast<int>(record->files.size()) : 0, path, note, notFound);
        } else {
            path = FindPlugin(name, given ? "." : baseFolder, &notFound);
        }
        if (opening_ && given && notFound.empty()) {
            // The record of the plug-in this file stands in for: the one of
            // its name, or the only one when one file replaces one plug-in.
            const host::graph::PluginRecord* record = nullptr;
            // The loop runs to the end, so if several records match the path, the last one is
            // used.
            for (const host::graph::PluginRecord& r : opening_->plugins)
                if (host::graph::NamesPlugin(r.name, path)) record = &r;
            if (!record && names.size() == 1 && opening_->plugins.size() == 1) record = &opening_->plugins[0];
            if (record) note = CheckGivenPlugin(path, record->File(bits));
        }
        std::unique_ptr<host::runtime::PluginLibrary> library;
        if (notFound.empty()) library = host::runtime::PluginLibrary::Load(path, error_);
        else error_ = notFound;
        if (!library) {
            if (given) error_ += " (given with --plugin)";
            else if (!name.empty()) error_ += " (named by " + spec_.file + DevicesFrom(name) + ")";
            return false;
        }
        if (opening_) {
            std::fprintf(report_, "Plug-in %s: loaded %s\n", name.c_str(),
                         fs::path(path).lexically_normal().string().c_str());
            if (!note.empty()) {
                warnings_.push_back(note);
                std::fprintf(stderr, "hxhost: warning: %s\n", note.c_str());
            }
        }
        // The catalogue is filed under the same string that goes into pluginPaths_, because
        // SaveProject finds a device's plug-in by comparing its source with those paths.
        types_.Add(library->Catalogue(), path);
        host::output::OutputPaths::Instance().AddInput(path, "the plug-in");
        pluginPaths_.push_back(path);
        libraries_.push_back(std::move(library));
    }
    types_.Add(host::graph::Descriptors());
    graph_ = std::make_unique<host::graph::Graph>();
    return true;
}

std::string Session::DevicesFrom(const std::string& plugin) const {
    std::string names;
    int count = 0;
    for (const auto& d : spec_.devices)
        if (!d.plugin.empty() && host::graph::NamesPlugin(d.plugin, plugin)) {
            names += (names.empty() ? "" : ", ") + ("\"" + d.name + "\"");
            ++count;
        }
    if (count == 0) return "";
    return count == 1 ? "; the device " + names + " comes from it" : "; the devices " + names + " come from it";
}

bool Session::CreateDevices() {
    // --plugin replaces the plug-ins the graph names: a device that names
    // one of those takes its tag from whichever given plug-in offers it.
    if (!options_.plugins.empty())
        for (auto& d : spec_.devices)
            if (!d.plugin.empty() && std::none_of(pluginPaths_.begin(), pluginPaths_.end(), [&](const std::string& p) {
                    return host::graph::NamesPlugin(d.plugin, p);
                }))
                d.plugin.clear();
    // Fills nodes_ in the order of spec_.devices. Code that pairs results, saved devices or
    // sources with a node by index depends on it.
    if (!host::graph::CreateDevices(spec_, types_, *graph_, nodes_, error_)) return false;
    sources_.clear();
    // The devices exist by now, so this repeated lookup serves just to learn each type's file, and
    // its message is not used.
    std::string problem;
    for (const auto& d : spec_.devices)
        sources_.push_back(types_.SourceOf(types_.Find(d.tag, d.plugin, problem)));
    return true;
}

// Runs after ChooseSection, because an amount given in planes becomes bytes through the width and
// height of spec_.world, and before LoadPlugin, so that the limits already hold when plug-in code
// is loaded.
bool Session::SetUpPaging() {
    // HXHOST_MEMORY_LIMIT caps the host's blocks as a smaller machine would
    // (bytes, k/m/g or planes of this world): allocations beyond it fail.
    if (const char* text = std::getenv(host::runtime::kMemoryLimitVariable)) {
        Budget limit;
        if (!ParseBudget(text, limit)) {
            error_ = std::string(host::runtime::kMemoryLimitVariable) + ": not an amount of memory: \"" + text + "\"";
            return false;
        }
        host::runtime::Switches().blockLimit =
            static_cast<int64_t>(limit.Bytes(spec_.world.Width(), spec_.world.Height()));
    }
    // The folder itself is made by the first page-out that needs it.
    if (!options_.pagingFolder.empty() && !host::paging::PageFiles::Instance().SetFolder(options_.pagingFolder)) {
        error_ = options_.pagingFolder + ": cannot use this folder for paging (its path is too long)";
        return false;
    }
    if (!options_.budget) return true;
    // The pager and the page files keep counting across sessions. Their figures are noted here, so
    // that the summary can subtract what happened earlier; the peak is reset instead.
    budgeted_ = std::make_unique<Budgeted>();
    budgeted_->budget = options_.budget->Bytes(spec_.world.Width(), spec_.world.Height());
    host::paging::Pager& pager = host::paging::Pager::Instance();
    budgeted_->writtenBefore = pager.FilesWritten();
    budgeted_->readBackBefore = host::paging::PageFiles::Instance().ReadBack();
    budgeted_->neverReadBefore = host::paging::PageFiles::Instance().NeverRead();
    budgeted_->failuresBefore = host::paging::PageFiles::Instance().Failures().size();
    pager.SetBudget(static_cast<int64_t>(budgeted_->budget));
    host::runtime::SampleBlocks::Instance().ResetPeak();
    return true;
}

// Needs the graph that LoadPlugin makes and the world that ChooseSection has settled. Both callers
// run it before CreateDevices.
bool Session::SetUpProject() {
    int32_t extent = graph_->GetProject().AddExtent(spec_.world.Section(), spec_.world.resolution);
    graph_->GetProject().SetCurrentExtent(extent);
    return true;
}

bool Session::LoadGraph(const std::string& path) {
    source_ = path;
    host::output::OutputPaths::Instance().AddInput(path, "the graph file");
    if (!host::graph::ReadGraphFile(path, spec_, error_)) return false;
    graphRead_ = true;
    // A mode given as an option wins over the one in the graph file.
    if (options_.mode) spec_.mode = *options_.mode;
    if (!ChooseSection()) return false;
    if (!SetUpPaging() || !LoadPlugin(FolderOf(path))) return false;
    SetUpProject();
    return CreateDevices() && host::graph::ApplySettings(spec_, *graph_, nodes_, error_) &&
           host::graph::ConnectPorts(spec_, *graph_, nodes_, error_);
}

bool Session::ChooseSection() {
    // The whole world, or with --tile the one tile of it that this run builds.
    host::graph::TileGrid grid;
    host::graph::TilePlace place;
    if (options_.tiles) grid = {options_.tiles->first, options_.tiles->second};
    if (options_.tile) place = {options_.tile->first, options_.tile->second};
    std::string warning;
    // A null grid or place tells the function that the option was not given, as opposed to a tile
    // at 0, 0.
    if (!host::graph::ChooseSection(spec_.world, options_.tiles ? &grid : nullptr, options_.tile ? &place : nullptr,
                                    options_.acceptRounding, warning, error_)) {
        error_ = spec_.file + ": " + error_;
        return false;
    }
    if (!warning.empty()) {
        warnings_.push_back(warning);
        std::fprintf(stderr, "hxhost: warning: %s\n", warning.c_str());
    }
    return true;
}

bool Session::OpenProject(const std::string& path) {
    source_ = path;
    host::output::OutputPaths::Instance().AddInput(path, "the project");
    host::graph::ProjectData data;
    if (!host::graph::ReadProject(path, data, error_)) return false;
    if (!host::graph::ParseGraph(data.graphJson, path + " (its graph)", spec_, error_)) return false;
    graphRead_ = true;
    // The mode stored in the project's graph is not used: without --mode a project opens in mode
    // 0, the full build whose results it keeps.
    spec_.mode = options_.mode ? *options_.mode : 0;
    if (!ChooseSection()) return false;
    // Saved devices are paired with the graph's devices by index further down, so the counts must
    // agree first. This is checked before any plug-in is loaded.
    if (data.devices.size() != spec_.devices.size()) {
        error_ = path + ": the project holds " + std::to_string(data.devices.size()) +
                 " saved devices but its graph has " + std::to_string(spec_.devices.size());
        return false;
    }
    // opening_ points to a local variable and switches LoadPlugin to the recorded files. It is
    // cleared before the result is tested, so that no return leaves it dangling.
    opening_ = &data;
    const bool loaded = SetUpPaging() && LoadPlugin(FolderOf(path));
    opening_ = nullptr;
    if (!loaded) return false;
    SetUpProject();
    if (!CreateDevices()) return false;
    for (size_t i = 0; i < nodes_.size(); ++i) {
        // Equal counts do not prove equal order, so the names are compared too; otherwise a device
        // could receive another one's saved state.
        if (data.devices[i].name != spec_.devices[i].name) {
            error_ = path + ": saved device " + std::to_string(i) + " is \"" + data.devices[i].name +
                     "\" but the graph names \"" + spec_.devices[i].name + "\" there";
            return false;
        }
        std::string problem;
        bool restored = false;
        // If memory runs out during the restore, Guarded has already set error_. An ordinary
        // refusal arrives through restored and problem instead.
        if (!Guarded("restoring device \"" + spec_.devices[i].name + "\"", [&] {
                restored = host::graph::RestoreDevice(graph_->Get(nodes_[i]), data.devices[i], problem);
            }))
            return false;
        if (!restored) {
            error_ = path + ": device \"" + spec_.devices[i].name + "\": " + problem;
            return false;
        }
    }
    // There is no ApplySettings here as in LoadGraph, because the settings came back with the
    // saved devices.
    return host::graph::ConnectPorts(spec_, *graph_, nodes_, error_);
}

// Once true, this stays true and keeps its first message. A single allocation refused since the
// session began is enough, even if the code that asked for it carried on. A failed read-back is
// looked for first, so it is the one reported when both have happened.
bool Session::Stopped() {
    if (stopped_) return true;
    const std::vector<std::string>& failures = host::paging::PageFiles::Instance().ReadFailures();
    if (!failures.empty()) {
        error_ = failures.front() + "; the run stops without writing results";
        stopped_ = true;
    } else if (host::runtime::SampleBlocks::Instance().FailedAllocations() != failedAllocationsBefore_) {
        OutOfMemory();
    }
    return stopped_;
}

// The message names whatever activity_ was set last, by Guarded or by Steps::Begins. An earlier
// error is kept, as later failures may merely follow from it.
void Session::OutOfMemory() {
    if (stopped_) return;
    error_ = "out of memory while " + activity_ + "; the run stops without writing results";
    stopped_ = true;
}

// The run's steps as the progress display shows them: the device's title,
// ", preview" in the preview pass before another mode, and how it ended.
class Session::Steps : public host::graph::GraphRun::Report {
public:
    explicit Steps(Session& session) : session_(session) {}
    void Begins(int step, int steps, host::graph::NodeId node, int32_t mode) override {
        // The node has to be one of nodes_: for others IndexOf gives -1, which is no valid index
        // for Title.
        const std::string title = session_.Title(static_cast<size_t>(session_.IndexOf(node))) +
                                  (mode != session_.spec_.mode ? ", preview" : "");
        session_.activity_ = "building device " + title;
        session_.progress_.Begin(step, steps, title);
    }
    void Ends(const host::graph::RunStep& step, bool failed) override {
        session_.progress_.End(failed ? "failed" : Outcome(step.result), step.seconds);
    }

private:
    Session& session_;
};

// Runs the devices and adds the steps and time to those of earlier calls. It returns false when
// the session has stopped; a device that produced nothing just leads to a warning.
bool Session::Build(Keep keep) {
    const int32_t mode = spec_.mode;
    host::runtime::HostBuildContext context;
    context.SetGeometry(spec_.world.Section(), spec_.world.resolution);
    // A tile's sample counts are its own, not those of its proportions.
    context.width = spec_.world.Width();
    context.height = spec_.world.Height();
    context.mode = mode;
    context.dropDistributed = keep == Keep::ConsumersCopies;
    context.SetProgress([this](Device*, int done, int total) { progress_.Update(done, total); });
    Steps steps(*this);
    host::graph::GraphRun run(*graph_, context, &steps);
    run.CountRefusalsSince(failedAllocationsBefore_);
    // A session that stopped earlier builds nothing, and the Stopped() check below then makes this
    // call return false.
    if (!stopped_) run.Build(nodes_);
    progress_.Finish();
    for (const host::graph::RunStep& step : run.Steps())
        results_.push_back({IndexOf(step.node), step.mode, step.result, step.seconds});
    buildSeconds_ += run.Seconds();
    if (budgeted_) budgeted_->mostWaiting = std::max(budgeted_->mostWaiting, run.MostHeld());
    // Recorded before Stopped() looks for other causes, because the first error is the one that is
    // kept.
    if (run.Stopped() == host::graph::GraphRun::Stop::OutOfMemory) OutOfMemory();
    if (Stopped()) return false;
    // Preview steps are passed over unless preview is the mode asked for. A disabled device that
    // produced nothing is named but does not cause the warning: with A enabled and B disabled the
    // text names both, with B alone there is none.
    bool nothing = false;
    std::string names;
    for (const auto& r : results_)
        if (r.mode == mode && r.result == BuildNothing) {
            names += (names.empty() ? "" : ", ") + spec_.devices[static_cast<size_t>(r.index)].name;
            if (graph_->Get(nodes_[static_cast<size_t>(r.index)])->enabled) nothing = true;
        }
    if (nothing) {
        warnings_.push_back(names + " produced nothing (an input without data, or data of the wrong kind)");
        std::fprintf(stderr, "hxhost: warning: %s\n", warnings_.back().c_str());
    }
    return true;
}

// Works on copies, so spec_ keeps the names it was loaded with. The file is written last, once
// every plug-in is identified and every device captured; a failure before that leaves the target
// path untouched.
bool Session::SaveProject(const std::string& path) {
    host::graph::ProjectData data;
    host::graph::GraphSpec saved = spec_;
    // The project names the plug-ins it was built with, and the one each
    // device came from: by their folder relative to the project (in full
    // when there is no such path) and their name without width and suffix,
    // so that each width's host finds its own file; it records the file
    // this host loaded (its size and CRC-32) to check it when opening.
    auto full = [](const std::string& path) {
        // The error code keeps a failing lookup from throwing; the path is then used as it was
        // given.
        std::error_code failed;
        fs::path absolute = fs::absolute(path, failed);
        return failed ? fs::path(path) : absolute.lexically_normal();
    };
    const fs::path folder = full(FolderOf(path));
    std::vector<std::string> named;  // the graph's name of each loaded plug-in
    saved.plugins.clear();
    for (const std::string& plugin : pluginPaths_) {
        const fs::path file = full(plugin);
        // Relative when the two share a folder below the root (so that they
        // may move together); in full when only the root is common.
        fs::path relative = file.lexically_relative(folder);
        // On a POSIX system the first element is "/", so the next one is the top folder. For a
        // project in /work/proj, /work/plug/NAME64.so shares "work" and becomes ../plug/NAME64.so,
        // while /usr/lib/NAME64.so is kept in full.
        const auto first = file.begin(), other = folder.begin();
        const bool shared = file.has_root_path() && std::distance(file.begin(), file.end()) > 2 &&
                            std::distance(folder.begin(), folder.end()) > 1 && *std::next(first) == *std::next(other) &&
                            file.root_path() == folder.root_path();
        if (relative.empty() || !shared) relative = file;
        // ../plug/NAME64.so is thus named ../plug/NAME. The generic form writes forward slashes on
        // Windows too.
        const std::string name = (relative.parent_path() / host::graph::PluginName(plugin)).generic_string();
        host::graph::PluginRecord record;
        record.name = name;
        host::graph::PluginFileRecord identity;
        identity.bits = static_cast<int>(sizeof(void*) * 8);
        identity.path = relative.generic_string();
        identity.full = file.string();
        if (!host::graph::IdentifyFile(plugin, identity.size, identity.crc32)) {
            error_ = plugin + ": cannot read the plug-in file to record it in the project";
            return false;
        }
        // The record holds one file, that of the width now running.
        record.files.push_back(identity);
        data.plugins.push_back(record);
        saved.plugins.push_back(name);
        // Kept in step with pluginPaths_, so that index k below means the same plug-in in both
        // lists.
        named.push_back(name);
    }
    for (size_t i = 0; i < saved.devices.size(); ++i) {
        // The name from the graph file is dropped, since it was relative to that file's folder.
        // The device gets the project's name for the file its type came from; one of the host's
        // own types has no source and stays without a name.
        saved.devices[i].plugin.clear();
        for (size_t k = 0; k < pluginPaths_.size(); ++k)
            if (!sources_[i].empty() && sources_[i] == pluginPaths_[k]) saved.devices[i].plugin = named[k];
    }
    bool replaced = false;
    data.graphJson = host::graph::JsonText(host::graph::GraphToJson(saved), 2, replaced);
    // Text that is not valid UTF-8 cannot stand in JSON as it is. The project is still saved, with
    // a warning that something was replaced.
    if (replaced) {
        warnings_.push_back(host::graph::NotUtf8Warning("the project's graph"));
        std::fprintf(stderr, "hxhost: warning: %s\n", warnings_.back().c_str());
    }
    // Devices are stored in graph order, which OpenProject checks by name when it pairs them
    // again.
    for (size_t i = 0; i < nodes_.size(); ++i) {
        host::graph::SavedDevice device;
        device.name = spec_.devices[i].name;
        std::string problem;
        bool captured = false;
        if (!Guarded("saving device \"" + device.name + "\"", [&] {
                captured = host::graph::CaptureDevice(graph_->Get(nodes_[i]), device, problem);
            }))
            return false;
        if (!captured) {
            error_ = path + ": device \"" + device.name + "\": " + problem;
            return false;
        }
        data.devices.push_back(std::move(device));
    }
    // Guarded checks after each device, but with no devices it never ran. This last look keeps a
    // session that lost data from writing a project.
    if (Stopped() || !host::graph::WriteProject(path, data, error_)) return false;
    std::fprintf(report_, "Saved the project %s (%zu devices with their results).\n", path.c_str(), data.devices.size());
    return true;
}

// Counts reports made since the constructor. With 2 before and 5 now, 3 are new and errors[2] is
// the first of them. It relies on the list only growing, and it replaces error_ without setting
// stopped_.
bool Session::PluginReportedErrors() {
    const std::vector<std::string>& errors = host::runtime::PluginReports::Instance().Errors();
    if (errors.size() <= errorsBefore_) return false;
    const size_t count = errors.size() - errorsBefore_;
    error_ = "the plug-in reported " + std::to_string(count) + " error(s) (shown above as \"plug-in error: ...\", "
             "the first: \"" + errors[errorsBefore_] + "\"); what this command made cannot be trusted";
    return true;
}

}  // namespace host::cli
