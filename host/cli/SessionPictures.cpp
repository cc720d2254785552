// The pictures of a session: every output device's full-build result,
// written into the picture folder once every output has something to write,
// and the check of that folder before anything is built.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "contract/BuildContext.h"
#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "host/cli/Session.h"
#include "host/output/Formats.h"
#include "host/output/OutputPaths.h"
#include "host/output/Relief.h"
#include "host/output/Pictures.h"
#include "host/runtime/SampleBlocks.h"

namespace host::cli {

namespace fs = std::filesystem;

bool Session::WritePictures() {
    if (options_.noPictures) return true;
    std::vector<size_t> outputs;
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (graph_->Get(nodes_[i])->GetKind() == KindOutput) outputs.push_back(i);
    if (outputs.empty()) {
        std::fprintf(report_, "No output devices in the graph, so no pictures are written.\n");
        return true;
    }
    // Writing takes no sample blocks: the ones kept for reuse go back to the
    // system first, so that the pictures' buffers come on top of the
    // results alone.
    host::runtime::SampleBlocks::Instance().EmptyCache();
    // Every output must have something to write before the first file is
    // written, so that a failing run leaves no part of its pictures behind.
    // The scan of each result's heights is kept for the writing, and its
    // time counts as the pictures'.
    Clock::time_point start = Clock::now();
    std::vector<host::output::HeightView> scanned;
    for (size_t i : outputs) {
        Device* device = graph_->Get(nodes_[i]);
        host::output::HeightView& view = scanned.emplace_back();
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
    for (size_t i : outputs) {
        const std::string& name = spec_.devices[i].name;
        Device* device = graph_->Get(nodes_[i]);
        HXPacket* packet = nullptr;
        if (!Guarded("reading the result of " + Title(i), [&] { packet = device->GetOutputData(ModeFull); }))
            return false;
        host::output::HeightView view;
        std::string problem;
        const size_t outputIndex = static_cast<size_t>(std::find(outputs.begin(), outputs.end(), i) - outputs.begin());
        if (!host::output::ViewOfPacket(packet, view, problem, &scanned[outputIndex])) {
            if (packet) packet->SetInUse(false);
            error_ = "device \"" + name + "\" (" + device->GetName() + "): nothing to write: " + problem;
            return false;
        }
        if (Stopped()) {
            packet->SetInUse(false);
            return false;
        }
        // A tile's files carry its name: NAME-tile-C-R-height.tif.
        const std::string base = spec_.world.tileName.empty() ? name : name + "-" + spec_.world.tileName;
        host::output::PictureFiles files = host::output::PictureFileNames(folder, base);
        // The progress bar follows the rows of the pictures as they are written.
        const int outputNumber = static_cast<int>(outputIndex) + 1;
        progress_.Begin(outputNumber, static_cast<int>(outputs.size()), "writing the files of " + Title(i));
        const Clock::time_point writing = Clock::now();
        host::output::PictureRequest request;
        request.formats = options_.formats ? options_.formats : host::output::AvailableFormats();
        const std::array<double, 4> place = spec_.world.Place();
        request.where.x0 = place[0];
        request.where.y0 = place[1];
        request.where.x1 = place[2];
        request.where.y1 = place[3];
        request.where.heightScale = spec_.world.heightScale;
        request.relief = &options_.relief;
        request.progress = [this](int64_t done, int64_t total) {
            progress_.Update(static_cast<int>(done - 1), static_cast<int>(total));
        };
        std::vector<std::string> written;
        bool ok = host::output::WritePictures(files, view, request, written, problem);
        progress_.End(ok ? "written" : "failed", Seconds(writing, Clock::now()));
        const float lo = view.lo, hi = view.hi;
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
    auto& outputs = host::output::OutputPaths::Instance();
    bool anyOutput = false;
    const unsigned formats = options_.formats ? options_.formats : host::output::AvailableFormats();
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (graph_->Get(nodes_[i])->GetKind() != KindOutput) continue;
        anyOutput = true;
        // Each picture is an output of the command no other output may share.
        const std::string& name = spec_.devices[i].name;
        for (const std::string& path :
             host::output::FilesOfFormats(host::output::PictureFileNames(options_.outFolder, name), formats))
            if (!outputs.AddOutput(path, "a picture of device \"" + name + "\"", error_)) return false;
    }
    if (!anyOutput) return true;
    return outputs.MayWriteInto(options_.outFolder, "picture", error_);
}
}  // namespace host::cli
