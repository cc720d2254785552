// The --summary file: a run's, save's or open's result as JSON, for
// scripts. Written whether the command succeeded or not ("ok", "error").
#include <cmath>
#include <cstdio>

#include "contract/BuildContext.h"
#include "contract/Device.h"
#include "host/cli/Session.h"
#include "host/output/AtomicFile.h"
#include "host/paging/Pager.h"

namespace host::cli {

namespace {

const char* ResultName(int32_t result) {
    switch (result) {
        case BuildDisabled: return "disabled";
        case BuildAlreadyBuilt: return "already built";
        case BuildNothing: return "nothing";
        case BuildDone: return "built";
        default: return "unexpected";
    }
}

// JSON has no infinities or NaN: a map without finite heights gives null.
nlohmann::json Height(float value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json Session::SummaryJson(bool ok) const {
    using nlohmann::json;
    json summary = json::object();
    summary["command"] = options_.command;
    summary["file"] = source_;
    summary["ok"] = ok;
    if (!ok) summary["error"] = error_;
    summary["plugin"] = pluginPaths_.empty() ? std::string() : pluginPaths_.front();
    if (pluginPaths_.size() > 1) summary["plugins"] = pluginPaths_;
    summary["mode"] = host::graph::ModeName(spec_.mode);
    summary["world"] = {{"extent", spec_.world.extent},
                        {"resolution", spec_.world.resolution},
                        {"width", spec_.world.Width()},
                        {"height", spec_.world.Height()},
                        {"heightScale", spec_.world.heightScale}};
    json devices = json::array();
    for (const StepResult& r : results_) {
        const auto& d = spec_.devices[static_cast<size_t>(r.index)];
        devices.push_back({{"name", d.name},
                           {"tag", d.tag},
                           {"mode", host::graph::ModeName(r.mode)},
                           {"result", ResultName(r.result)},
                           {"seconds", r.seconds}});
    }
    summary["devices"] = devices;
    summary["buildSeconds"] = buildSeconds_;
    summary["pictureSeconds"] = pictureSeconds_;
    json outputs = json::array();
    for (const WrittenOutput& w : written_) {
        json files = json::array();
        for (const auto& [path, bytes] : w.files) files.push_back({{"path", path}, {"bytes", bytes}});
        outputs.push_back({{"device", w.device},
                           {"width", w.width},
                           {"height", w.height},
                           {"lowest", Height(w.lowest)},
                           {"highest", Height(w.highest)},
                           {"files", files}});
    }
    summary["outputs"] = outputs;
    if (pager_) {
        host::paging::Pager& pager = host::paging::Pager::Instance();
        summary["paging"] = {{"budgetBytes", pager_->budget},
                             {"filesWritten", pager.FilesWritten() - pager_->writtenBefore},
                             {"filesReadBack", pager.FilesDeletedByKit() - pager_->deletedBefore}};
    } else {
        summary["paging"] = nullptr;
    }
    summary["warnings"] = warnings_;
    return summary;
}

bool Session::WriteSummary(bool ok) {
    if (options_.summary.empty()) return true;
    std::string text = SummaryJson(ok).dump(2) + "\n";
    if (options_.summary == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0;
    }
    std::string problem;
    if (!host::output::WriteFileAtomically(options_.summary, text.data(), text.size(), problem)) {
        if (ok) error_ = problem;
        else error_ += "; and the summary: " + problem;
        return false;
    }
    return true;
}

}  // namespace host::cli
