#include "host/cli/Session.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "contract/BuildContext.h"
#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "host/cli/CatalogueJson.h"
#include "host/graph/GraphLoader.h"
#include "host/graph/HostDevices.h"
#include "host/graph/ProjectFile.h"
#include "host/output/Formats.h"
#include "host/output/AtomicFile.h"
#include "host/output/OutputPaths.h"
#include "host/output/Pictures.h"
#include "host/paging/Pager.h"
#include "host/platform/System.h"
#include "host/runtime/HostBuildContext.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/HostServices.h"

namespace host::cli {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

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

std::string FolderOf(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

std::string FindPlugin(const std::string& text, const std::string& baseFolder, std::string* notFound) {
    std::string name = text.empty() ? std::string(HX_PLUGIN_FILE_NAME) : text;
    auto candidatesFor = [&](const std::string& file) {
        std::vector<std::string> list;
        if (fs::path(file).is_absolute()) {
            list.push_back(file);
        } else {
            if (!text.empty()) list.push_back((fs::path(baseFolder) / file).string());
            list.push_back(file);
        }
        std::string beside = platform::ProgramFolder();
        if (!beside.empty()) list.push_back((fs::path(beside) / fs::path(file).filename()).string());
        return list;
    };
    std::vector<std::string> candidates = candidatesFor(name);
    // A graph written on another platform names its library file with that
    // platform's suffix: look for this platform's file of the same name too.
    std::string native = fs::path(HX_PLUGIN_FILE_NAME).extension().string();
    std::string suffix = fs::path(name).extension().string();
    if (suffix != native && (suffix == ".so" || suffix == ".dll" || suffix == ".dylib"))
        for (const std::string& c : candidatesFor(fs::path(name).replace_extension(native).string()))
            candidates.push_back(c);
    for (const std::string& c : candidates)
        if (IsFile(c)) return c;
    // Nothing of that name anywhere: say where it was looked for. (Something
    // that is there but no file, such as a folder, is named by the loader.)
    std::error_code unknown;
    bool anything = false;
    for (const std::string& c : candidates) anything = anything || fs::exists(c, unknown);
    if (notFound && !anything) {
        std::vector<std::string> seen;
        std::string places;
        for (const std::string& c : candidates) {
            std::string place = fs::path(c).lexically_normal().string();
            if (std::find(seen.begin(), seen.end(), place) != seen.end()) continue;
            seen.push_back(place);
            places += (places.empty() ? "'" : ", '") + place + "'";
        }
        *notFound = "plug-in '" + name + "' not found; looked for it at " + places;
    }
    return candidates.front();
}

Session::Session(const Options& options)
    : options_(options),
      report_(options.summary == "-" ? stderr : stdout),
      progress_(stderr, Progress::StyleFor(stderr, options.quiet)),
      errorsBefore_(host::runtime::HostServices::Instance().Errors().size()),
      failedAllocationsBefore_(host::runtime::HostServices::Instance().FailedAllocations()) {}

Session::~Session() {
    progress_.Finish();
    graph_.reset();  // devices go before the libraries that made them
    libraries_.clear();
}

std::string Session::Title(size_t index) const {
    const auto& d = spec_.devices[index];
    Device* device = graph_->Get(nodes_[index]);
    return d.name + " (" + device->GetName() + ")";
}

int Session::IndexOf(host::graph::NodeId node) const {
    if (indexOf_.size() != nodes_.size()) {
        indexOf_.clear();
        for (size_t i = 0; i < nodes_.size(); ++i) indexOf_.emplace(nodes_[i], static_cast<int>(i));
    }
    auto found = indexOf_.find(node);
    return found == indexOf_.end() ? -1 : found->second;
}

bool Session::LoadPlugin(const std::string& baseFolder) {
    // --plugin replaces the plug-ins the graph names; none at all is the
    // default plug-in.
    const bool given = !options_.plugins.empty();
    std::vector<std::string> names = given ? options_.plugins : spec_.plugins;
    if (names.empty()) names.push_back("");
    for (const std::string& name : names) {
        std::string notFound;
        std::string path = FindPlugin(name, given ? "." : baseFolder, &notFound);
        std::unique_ptr<host::runtime::PluginLibrary> library;
        if (notFound.empty()) library = host::runtime::PluginLibrary::Load(path, error_);
        else error_ = notFound;
        if (!library) {
            if (given) error_ += " (given with --plugin)";
            else if (!name.empty()) error_ += " (named by " + spec_.file + DevicesFrom(name) + ")";
            return false;
        }
        catalogue_.Add(library->Catalogue(), path);
        pluginPaths_.push_back(path);
        libraries_.push_back(std::move(library));
    }
    catalogue_.Add(host::graph::Descriptors());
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
    if (!host::graph::CreateDevices(spec_, catalogue_, *graph_, nodes_, error_)) return false;
    sources_.clear();
    std::string problem;
    for (const auto& d : spec_.devices)
        sources_.push_back(catalogue_.SourceOf(catalogue_.Find(d.tag, d.plugin, problem)));
    return true;
}

bool Session::SetUpPaging() {
    host::runtime::HostServices& services = host::runtime::HostServices::Instance();
    // HXHOST_MEMORY_LIMIT caps the host's blocks as a smaller machine would
    // (bytes, k/m/g or planes of this world): allocations beyond it fail.
    if (const char* text = std::getenv("HXHOST_MEMORY_LIMIT")) {
        Budget limit;
        if (!ParseBudget(text, limit)) {
            error_ = std::string("HXHOST_MEMORY_LIMIT: not an amount of memory: \"") + text + "\"";
            return false;
        }
        services.SetBlockLimit(static_cast<int64_t>(limit.Bytes(spec_.world.Width(), spec_.world.Height())));
    }
    if (!options_.pagingFolder.empty()) {
        std::error_code failed;
        fs::create_directories(options_.pagingFolder, failed);
        if (failed || !services.SetPagingFolder(options_.pagingFolder)) {
            error_ = options_.pagingFolder + ": cannot use this folder for paging" +
                     (failed ? " (" + failed.message() + ")" : std::string());
            return false;
        }
    }
    if (!options_.budget) return true;
    pager_ = std::make_unique<Pager>();
    pager_->budget = options_.budget->Bytes(spec_.world.Width(), spec_.world.Height());
    host::paging::Pager& pager = host::paging::Pager::Instance();
    pager_->writtenBefore = pager.FilesWritten();
    pager_->deletedBefore = pager.FilesDeletedByKit();
    pager.SetBudget(static_cast<int64_t>(pager_->budget));
    return true;
}

bool Session::SetUpProject() {
    host::runtime::WorldSection section;
    section.x0 = spec_.world.extent[0];
    section.y0 = spec_.world.extent[1];
    section.x1 = spec_.world.extent[2];
    section.y1 = spec_.world.extent[3];
    int32_t extent = graph_->GetProject().AddExtent(section, spec_.world.resolution);
    graph_->GetProject().SetCurrentExtent(extent);
    return true;
}

bool Session::LoadGraph(const std::string& path) {
    source_ = path;
    if (!host::graph::ReadGraphFile(path, spec_, error_)) return false;
    if (options_.mode) spec_.mode = *options_.mode;
    if (!SetUpPaging() || !LoadPlugin(FolderOf(path))) return false;
    SetUpProject();
    return CreateDevices() && host::graph::ApplySettings(spec_, *graph_, nodes_, error_) &&
           host::graph::ConnectPorts(spec_, *graph_, nodes_, error_);
}

bool Session::OpenProject(const std::string& path) {
    source_ = path;
    host::graph::ProjectData data;
    if (!host::graph::ReadProject(path, data, error_)) return false;
    if (!host::graph::ParseGraph(data.graphJson, path + " (its graph)", spec_, error_)) return false;
    spec_.mode = options_.mode ? *options_.mode : 0;
    if (data.devices.size() != spec_.devices.size()) {
        error_ = path + ": the project holds " + std::to_string(data.devices.size()) +
                 " saved devices but its graph has " + std::to_string(spec_.devices.size());
        return false;
    }
    if (!SetUpPaging() || !LoadPlugin(FolderOf(path))) return false;
    SetUpProject();
    if (!CreateDevices()) return false;
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (data.devices[i].name != spec_.devices[i].name) {
            error_ = path + ": saved device " + std::to_string(i) + " is \"" + data.devices[i].name +
                     "\" but the graph names \"" + spec_.devices[i].name + "\" there";
            return false;
        }
        std::string problem;
        bool restored = false;
        if (!Guarded("restoring device \"" + spec_.devices[i].name + "\"", [&] {
                restored = host::graph::RestoreDevice(graph_->Get(nodes_[i]), data.devices[i], problem);
            }))
            return false;
        if (!restored) {
            error_ = path + ": device \"" + spec_.devices[i].name + "\": " + problem;
            return false;
        }
    }
    return host::graph::ConnectPorts(spec_, *graph_, nodes_, error_);
}

bool Session::Stopped() {
    if (stopped_) return true;
    const std::vector<std::string>& failures = host::runtime::PageFileFailures();
    if (!failures.empty()) {
        error_ = failures.front() + "; the run stops without writing results";
        stopped_ = true;
    } else if (host::runtime::HostServices::Instance().FailedAllocations() != failedAllocationsBefore_) {
        OutOfMemory();
    }
    return stopped_;
}

void Session::OutOfMemory() {
    if (stopped_) return;
    error_ = "out of memory while " + activity_ + "; the run stops without writing results";
    stopped_ = true;
}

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

bool Session::BuildOrder(const std::vector<host::graph::NodeId>& order, int32_t mode, const char* what) {
    host::runtime::HostBuildContext context;
    host::runtime::WorldSection section;
    section.x0 = spec_.world.extent[0];
    section.y0 = spec_.world.extent[1];
    section.x1 = spec_.world.extent[2];
    section.y1 = spec_.world.extent[3];
    context.SetGeometry(section, spec_.world.resolution);
    context.mode = mode;
    context.SetProgress([this](Device*, int done, int total) { progress_.Update(done, total); });

    bool ok = true;
    Clock::time_point first{}, last{};
    for (size_t step = 0; step < order.size(); ++step) {
        int index = IndexOf(order[step]);
        Device* device = graph_->Get(order[step]);
        std::string title = Title(static_cast<size_t>(index)) + what;
        progress_.Begin(static_cast<int>(step + 1), static_cast<int>(order.size()), title);
        Clock::time_point start = Clock::now();
        if (step == 0) first = start;
        int32_t result = BuildNothing;
        const bool built = Guarded("building device " + title, [&] {
            result = device->Build(&context);
            if (pager_) host::paging::Pager::Instance().Enforce();
        });
        last = Clock::now();
        progress_.End(built ? Outcome(result) : "failed", Seconds(start, last));
        if (!built) break;
        results_.push_back({index, mode, result, Seconds(start, last)});
        if (result == BuildNothing && device->enabled) ok = false;
    }
    if (!order.empty()) buildSeconds_ += Seconds(first, last);
    return ok;
}

bool Session::Build() {
    const int32_t mode = spec_.mode;
    // A device reads its reference point from the preview result of the
    // device feeding its Coordinate Input, whatever mode is built: build
    // those feeders (and what feeds them) in preview first.
    if (mode != ModePreview) {
        std::vector<host::graph::NodeId> sources;
        for (host::graph::NodeId node : nodes_) {
            Device* device = graph_->Get(node);
            Device* source = device->coordinateInput ? device->coordinateInput->GetConnectedDevice() : nullptr;
            host::graph::NodeId feeder = graph_->Find(source);
            if (feeder >= 0) sources.push_back(feeder);
        }
        const std::vector<host::graph::NodeId> feeders = graph_->BuildOrder(sources);
        if (!feeders.empty()) BuildOrder(feeders, ModePreview, ", preview");
    }
    const std::vector<host::graph::NodeId> order = graph_->BuildOrder(nodes_);
    bool ok = stopped_ || BuildOrder(order, mode, "");
    progress_.Finish();
    if (stopped_) return false;
    if (!ok) {
        std::string names;
        for (const auto& r : results_)
            if (r.mode == mode && r.result == BuildNothing)
                names += (names.empty() ? "" : ", ") + spec_.devices[static_cast<size_t>(r.index)].name;
        warnings_.push_back(names + " produced nothing (an input without data, or data of the wrong kind)");
        std::fprintf(stderr, "hxhost: warning: %s\n", warnings_.back().c_str());
    }
    return true;
}

}  // namespace host::cli

namespace host::cli {

bool Session::WritePictures() {
    if (options_.noPictures) return true;
    std::vector<size_t> outputs;
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (graph_->Get(nodes_[i])->GetKind() == KindOutput) outputs.push_back(i);
    if (outputs.empty()) {
        std::fprintf(report_, "No output devices in the graph, so no pictures are written.\n");
        return true;
    }
    // Every output must have something to write before the first file is
    // written, so that a failing run leaves no part of its pictures behind.
    for (size_t i : outputs) {
        Device* device = graph_->Get(nodes_[i]);
        host::output::HeightView view;
        std::string problem;
        bool ok = false;
        if (!Guarded("reading the result of " + Title(i), [&] {
                HXPacket* packet = device->GetOutputData(ModeFull);
                ok = host::output::ViewOfPacket(packet, view, problem);
                if (packet) packet->SetInUse(false);
            }))
            return false;
        if (!ok) {
            error_ = "device \"" + spec_.devices[i].name + "\" (" + device->GetName() +
                     "): nothing to write: " + problem;
            return false;
        }
    }
    if (Stopped()) return false;
    std::string folder = options_.outFolder;
    if (!host::output::OutputPaths::Instance().MakeFolder(folder, "picture", error_)) return false;
    Clock::time_point start = Clock::now();
    for (size_t i : outputs) {
        const std::string& name = spec_.devices[i].name;
        Device* device = graph_->Get(nodes_[i]);
        HXPacket* packet = nullptr;
        if (!Guarded("reading the result of " + Title(i), [&] { packet = device->GetOutputData(ModeFull); }))
            return false;
        host::output::HeightView view;
        std::string problem;
        if (!host::output::ViewOfPacket(packet, view, problem)) {
            if (packet) packet->SetInUse(false);
            error_ = "device \"" + name + "\" (" + device->GetName() + "): nothing to write: " + problem;
            return false;
        }
        if (Stopped()) {
            packet->SetInUse(false);
            return false;
        }
        host::output::PictureFiles files = host::output::PictureFileNames(folder, name);
        progress_.Note("writing the pictures of " + Title(i));
        host::output::PictureRequest request;
        request.formats = options_.formats ? options_.formats : host::output::AvailableFormats();
        request.where.x0 = spec_.world.extent[0];
        request.where.y0 = spec_.world.extent[1];
        request.where.x1 = spec_.world.extent[2];
        request.where.y1 = spec_.world.extent[3];
        request.where.heightScale = spec_.world.heightScale;
        request.relief = &options_.relief;
        std::vector<std::string> written;
        bool ok = host::output::WritePictures(files, view, request, written, problem);
        float lo = INFINITY, hi = -INFINITY;
        for (int32_t y = 0; y < view.height; ++y)
            for (int32_t x = 0; x < view.width; ++x) {
                float v = view.samples[static_cast<size_t>(y) * static_cast<size_t>(view.stride) + static_cast<size_t>(x)];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        packet->SetInUse(false);  // it may be paged out again
        if (!ok) {
            error_ = problem;
            return false;
        }
        ++picturesWritten_;
        std::fprintf(report_, "%s: %d x %d samples, heights %.4f to %.4f\n", Title(i).c_str(), view.width,
                    view.height, lo, hi);
        WrittenOutput record{name, view.width, view.height, lo, hi, {}};
        for (const std::string& path : written) {
            std::fprintf(report_, "  %s\n", path.c_str());
            std::error_code unknown;
            uintmax_t bytes = fs::file_size(path, unknown);
            record.files.emplace_back(path, unknown ? 0 : static_cast<uint64_t>(bytes));
        }
        written_.push_back(std::move(record));
    }
    pictureSeconds_ = Seconds(start, Clock::now());
    picturesDone_ = true;
    return true;
}

bool Session::CheckPictureFolder() {
    if (options_.noPictures || spec_.mode != ModeFull) return true;
    bool anyOutput = false;
    for (host::graph::NodeId node : nodes_)
        if (graph_->Get(node)->GetKind() == KindOutput) anyOutput = true;
    if (!anyOutput) return true;
    return host::output::OutputPaths::Instance().MayWriteInto(options_.outFolder, "picture", error_);
}

bool Session::SaveProject(const std::string& path) {
    host::graph::ProjectData data;
    host::graph::GraphSpec saved = spec_;
    // The project names the plug-ins it was built with, and the one each
    // device came from, as full paths.
    auto full = [](const std::string& path) {
        std::error_code failed;
        fs::path absolute = fs::absolute(path, failed);
        return failed ? path : absolute.lexically_normal().string();
    };
    saved.plugins.clear();
    for (const std::string& path : pluginPaths_) saved.plugins.push_back(full(path));
    for (size_t i = 0; i < saved.devices.size(); ++i)
        saved.devices[i].plugin = sources_[i].empty() ? std::string() : full(sources_[i]);
    data.graphJson = host::graph::GraphToJson(saved).dump(2);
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
    if (Stopped() || !host::graph::WriteProject(path, data, error_)) return false;
    std::fprintf(report_, "Saved the project %s (%zu devices with their results).\n", path.c_str(), data.devices.size());
    return true;
}

bool Session::PluginReportedErrors() {
    const std::vector<std::string>& errors = host::runtime::HostServices::Instance().Errors();
    if (errors.size() <= errorsBefore_) return false;
    const size_t count = errors.size() - errorsBefore_;
    error_ = "the plug-in reported " + std::to_string(count) + " error(s) (shown above as \"plug-in error: ...\", "
             "the first: \"" + errors[errorsBefore_] + "\"); what this command made cannot be trusted";
    return true;
}

void Session::PrintSummary() {
    const int32_t mode = spec_.mode;
    int built = 0, already = 0;
    for (const auto& r : results_) {
        if (r.mode != mode) continue;
        if (r.result == BuildDone) ++built;
        if (r.result == BuildAlreadyBuilt) ++already;
    }
    if (!results_.empty()) {
        std::fprintf(report_, "%s build of %d x %d samples over [%g, %g] - [%g, %g]: %d device(s) computed, "
                    "%d already built; build phase %.3f s\n",
                    mode == 0 ? "Full" : mode == 1 ? "Preview" : "Third-mode", spec_.world.Width(),
                    spec_.world.Height(), spec_.world.extent[0], spec_.world.extent[1],
                    spec_.world.extent[2], spec_.world.extent[3], built, already, buildSeconds_);
    }
    if (picturesDone_ && picturesWritten_ > 0) std::fprintf(report_, "Pictures written in %.3f s.\n", pictureSeconds_);
    if (pager_) {
        host::paging::Pager& pager = host::paging::Pager::Instance();
        std::fprintf(report_, "Memory budget %s (%.1f MiB): %lld page file(s) written, %lld read back and deleted.\n",
                    options_.budget->Text().c_str(), static_cast<double>(pager_->budget) / (1024.0 * 1024.0),
                    static_cast<long long>(pager.FilesWritten() - pager_->writtenBefore),
                    static_cast<long long>(pager.FilesDeletedByKit() - pager_->deletedBefore));
    }
    if (!results_.empty() && mode != ModeFull && !options_.noPictures)
        std::fprintf(report_, "A %s build writes no pictures: output devices keep nothing from it. Pictures "
                    "come from full builds (--mode full).\n",
                    mode == 1 ? "preview" : "third-mode");
}

}  // namespace host::cli

namespace host::cli {

namespace {

std::string Number(float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

void PrintPorts(Device* device) {
    using host::graph::DescribeTypeMask;
    for (int32_t i = 0; i < device->InputCount(); ++i)
        std::printf("    input %d    %-22s takes %s\n", i, device->GetInputName(i),
                    DescribeTypeMask(device->GetInput(i)->typeMask).c_str());
    for (int32_t i = 0; i < device->OutputCount(); ++i)
        std::printf("    output %d   %-22s gives %s\n", i, device->GetOutputName(i),
                    DescribeTypeMask(device->GetOutput(i)->typeMask).c_str());
    std::printf("    %-33s takes %s\n", "Mask Input", DescribeTypeMask(device->maskInput->typeMask).c_str());
    std::printf("    %-33s takes %s\n", "Coordinate Input",
                DescribeTypeMask(device->coordinateInput->typeMask).c_str());
}

void PrintParameters(Device* device) {
    if (device->parameters.Count() == 0) {
        std::printf("    no parameters\n");
        return;
    }
    for (int32_t i = 0; i < device->parameters.Count(); ++i) {
        const Parameter& p = *device->parameters.Get(i);
        std::string kind;
        switch (p.type) {
            case ParameterType::Float:
                kind = "number " + Number(p.minimum.f) + " .. " + Number(p.maximum.f) + ", default " + Number(p.value.f);
                break;
            case ParameterType::Integer:
                kind = "whole number " + std::to_string(p.minimum.i) + " .. " + std::to_string(p.maximum.i) +
                       ", default " + std::to_string(p.value.i);
                break;
            case ParameterType::Enumeration: {
                kind = "choice of";
                for (size_t k = 0; k < p.enumNames.size(); ++k) {
                    std::string n(p.enumNames[k].text, strnlen(p.enumNames[k].text, 32));
                    kind += (k ? ", " : " ") + std::to_string(p.minimum.i + static_cast<int32_t>(k)) + " \"" + n + "\"";
                }
                kind += "; default " + std::to_string(p.value.i);
                break;
            }
            default:
                kind = "type " + std::to_string(p.type);
        }
        if (p.scaleFlags & ExponentialScale) kind += ", exponential scale";
        std::printf("    parameter  %-22s %s\n", p.name, kind.c_str());
        if (p.description && p.description[0]) std::printf("               %s\n", p.description);
    }
}

void PrintDeviceType(size_t index, const DeviceDescriptor& d) {
    std::printf("%-3zu %-5s %s (%s)\n", index, d.tag, d.name, host::runtime::KindName(d.kind).c_str());
    Device* device = d.factory ? d.factory() : nullptr;
    if (!device) {
        std::printf("    (could not be created)\n");
        return;
    }
    device->deviceId = host::runtime::HostServices::Instance().Table()->NewDeviceId();
    std::printf("    %s\n", device->GetDescription());
    PrintPorts(device);
    PrintParameters(device);
    (d.deleter ? d.deleter : device->deleter)(device);
}

}  // namespace

int ListPlugin(const std::string& text, const std::string& json) {
    std::string error;
    std::string path = FindPlugin(text, ".", &error);
    std::unique_ptr<host::runtime::PluginLibrary> library;
    if (error.empty()) library = host::runtime::PluginLibrary::Load(path, error);
    if (!library) {
        std::fprintf(stderr, "hxhost: %s\n", error.c_str());
        return 1;
    }
    const auto& catalogue = library->Catalogue();
    if (!json.empty()) {
        std::string out = CatalogueJson(path, library->HeaderVersion(), catalogue, host::graph::Descriptors())
                              .dump(2) + "\n";
        if (json == "-") {
            std::fwrite(out.data(), 1, out.size(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (!host::output::WriteFileAtomically(json, out.data(), out.size(), error)) {
            std::fprintf(stderr, "hxhost: %s\n", error.c_str());
            return 1;
        }
        std::printf("Wrote the catalogue of %s (%zu device types) to %s.\n", path.c_str(), catalogue.size(),
                    json.c_str());
        return 0;
    }
    std::printf("%s: %zu device type(s), interface version %d\n\n", path.c_str(), catalogue.size(),
                library->HeaderVersion());
    for (size_t i = 0; i < catalogue.size(); ++i) PrintDeviceType(i, catalogue[i]);
    std::printf("\nDevices of the host, usable in graphs next to the plug-in's:\n\n");
    const auto& own = host::graph::Descriptors();
    for (size_t i = 0; i < own.size(); ++i) PrintDeviceType(i, own[i]);
    return 0;
}

}  // namespace host::cli
