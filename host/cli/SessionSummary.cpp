// What a session reports when its work is done: the lines of the report
// (what was built, the pictures, paging), and the --summary file, the same
// as JSON for scripts, written whether the command succeeded or not ("ok",
// "error").
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "contract/BuildContext.h"
#include "host/graph/JsonText.h"
#include "contract/Device.h"
#include "host/cli/Session.h"
#include "host/output/AtomicFile.h"
#include "host/paging/PageFiles.h"
#include "host/paging/Pager.h"
#include "host/runtime/BuildModes.h"
#include "host/runtime/SampleBlocks.h"

namespace host::cli {

namespace {

// Turns a step's result code into the word that the "devices" entries of the summary carry. A code
// outside the four cases comes out as "unexpected", so a new build result still gives a valid
// summary but needs a case here to be told apart.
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
    // The null is chosen here, before the value enters the JSON, so that scripts meet a number or
    // null in "lowest" and "highest".
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

}  // namespace

// Builds the summary from the session's members without changing them, so it also works after a
// run that stopped early: lists that were not filled come out as empty arrays, and the parts that
// may not exist ("world", "paging") as null rather than being left out.
nlohmann::json Session::SummaryJson(bool ok) const {
    using nlohmann::json;
    json summary = json::object();
    summary["command"] = options_.command;
    summary["file"] = source_;
    summary["ok"] = ok;
    if (!ok) summary["error"] = error_;
    summary["plugin"] = pluginPaths_.empty() ? std::string() : pluginPaths_.front();
    // "plugin" is always present and holds the first path, or an empty string when there is none.
    // The full list is added only when there are at least two, and then repeats the first.
    if (pluginPaths_.size() > 1) summary["plugins"] = pluginPaths_;
    summary["mode"] = host::runtime::ModeName(spec_.mode);
    // No world when the graph could not be read (not the default one).
    summary["world"] = nullptr;
    if (graphRead_) {
        summary["world"] = {{"extent", spec_.world.extent},
                            {"resolution", spec_.world.resolution},
                            {"width", spec_.world.Width()},
                            {"height", spec_.world.Height()},
                            {"heightScale", spec_.world.heightScale}};
        // The key "tile" exists only for a run that builds one tile, so scripts must test for it.
        if (!spec_.world.tileName.empty()) summary["world"]["tile"] = spec_.world.tileName;
    }
    json devices = json::array();
    for (const StepResult& r : results_) {
        // A step refers to its device by position, so results_ is only meaningful against the
        // device list it was built from. The entry carries the step's own mode, which can differ
        // from the session's mode above.
        const auto& d = spec_.devices[static_cast<size_t>(r.index)];
        devices.push_back({{"name", d.name},
                           {"tag", d.tag},
                           {"mode", host::runtime::ModeName(r.mode)},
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
    // The pager's counters belong to the process, not to this session, so the values saved in
    // budgeted_ are subtracted: with 5 files written before and 12 now, the summary says 7.
    // Without a budget the whole entry is null.
    if (budgeted_) {
        host::paging::Pager& pager = host::paging::Pager::Instance();
        summary["paging"] = {{"budgetBytes", budgeted_->budget},
                             {"filesWritten", pager.FilesWritten() - budgeted_->writtenBefore},
                             {"filesReadBack", host::paging::PageFiles::Instance().ReadBack() - budgeted_->readBackBefore},
                             {"filesNeverRead", host::paging::PageFiles::Instance().NeverRead() - budgeted_->neverReadBefore}};
    } else {
        summary["paging"] = nullptr;
    }
    summary["warnings"] = warnings_;
    return summary;
}

// Returns true when no summary was asked for. On failure it returns false, and for a file also
// leaves the reason in error_; the text has been made by then, so the summary itself cannot tell
// of its own failure.
bool Session::WriteSummary(bool ok) {
    if (options_.summary.empty()) return true;
    bool replaced = false;
    std::string text = host::graph::JsonText(SummaryJson(ok), 2, replaced) + "\n";
    // The warning goes to stderr, which keeps stdout pure JSON when the summary is written there.
    if (replaced) std::fprintf(stderr, "hxhost: warning: %s\n", host::graph::NotUtf8Warning("the summary").c_str());
    if (options_.summary == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        // The flush makes a buffered write reach the stream now, so a closed pipe or full disk can
        // show up in the return value instead of at exit.
        return std::fflush(stdout) == 0;
    }
    std::string problem;
    if (!host::output::WriteFileAtomically(options_.summary, text.data(), text.size(), problem)) {
        // After a successful command the write problem is the only error. After a failed one it is
        // appended, so that the first cause stays in front.
        if (ok) error_ = problem;
        else error_ += "; and the summary: " + problem;
        return false;
    }
    return true;
}

// Prints the closing lines of the report: the build, the pictures, the paging and the reason why a
// build that is not full has no pictures. Each part has its own condition, so a session that did
// little prints little or nothing.
void Session::PrintSummary() {
    const int32_t mode = spec_.mode;
    int built = 0, already = 0;
    for (const auto& r : results_) {
        // Steps run in another mode than the session's are left out of both counts, because the
        // line below speaks of one mode. Disabled devices and steps with nothing to build are in
        // neither count.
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
    if (budgeted_) {
        host::paging::Pager& pager = host::paging::Pager::Instance();
        // Must come before the failures and counters are read below, so that files deleted here
        // and failures met while deleting them are part of this report.
        pager.RemoveLeftovers();
        // Every failure of paging, with its file and reason; a failure that
        // repeats is told once, with its count.
        const std::vector<std::string>& failures = host::paging::PageFiles::Instance().Failures();
        // A vector with a linear search keeps the failures in the order they first happened: A, B,
        // A is told as A (2 times), then B.
        std::vector<std::pair<std::string, int>> told;
        // The failure list also spans the whole process; starting at failuresBefore skips what was
        // there before this session's budget began.
        for (size_t i = budgeted_->failuresBefore; i < failures.size(); ++i) {
            auto same = std::find_if(told.begin(), told.end(), [&](const auto& t) { return t.first == failures[i]; });
            if (same != told.end()) ++same->second;
            else told.emplace_back(failures[i], 1);
        }
        for (const auto& [text, count] : told)
            std::fprintf(stderr, "hxhost: warning: %s%s\n", text.c_str(),
                         count > 1 ? (" (" + std::to_string(count) + " times)").c_str() : "");
        const double mib = 1024.0 * 1024.0;
        // Reaching the budget exactly still counts as kept. Only the results waiting on ports are
        // compared; the host blocks printed beside them do not enter into it.
        const bool kept = budgeted_->mostWaiting <= budgeted_->budget;
        // Each page file is counted once: read back (at least once), or
        // deleted without being read (its result cleared or destroyed while
        // paged out, or still paged out as the run ends).
        const host::paging::PageFiles& files = host::paging::PageFiles::Instance();
        const long long neverRead = files.NeverRead() - budgeted_->neverReadBefore;
        // The optional parts are temporary strings whose c_str() stays valid until the call ends,
        // so they can be passed straight to fprintf. options_.budget is dereferenced without a
        // test, which relies on it being set whenever budgeted_ is.
        std::fprintf(report_, "Memory budget %s (%.1f MiB): %lld page file(s) written, %lld read back and deleted%s; "
                              "results waiting on ports at most %.2f MiB, host blocks at most %.2f MiB%s.\n",
                     options_.budget->Text().c_str(), static_cast<double>(budgeted_->budget) / mib,
                     static_cast<long long>(pager.FilesWritten() - budgeted_->writtenBefore),
                     static_cast<long long>(files.ReadBack() - budgeted_->readBackBefore),
                     neverRead > 0 ? (", " + std::to_string(neverRead) + " deleted unread").c_str() : "",
                     static_cast<double>(budgeted_->mostWaiting) / mib,
                     static_cast<double>(host::runtime::SampleBlocks::Instance().PeakBytes()) / mib,
                     kept ? "" : "; budget not kept");
    }
    // "A preview build", "A third-mode build".
    if (!results_.empty() && mode != ModeFull && !options_.noPictures)
        std::fprintf(report_, "A %s build writes no pictures: output devices keep nothing from it. Pictures "
                    "come from full builds (--mode full).\n",
                    (std::string(host::runtime::ModeName(mode)) + (mode == ModeThird ? "-mode" : "")).c_str());
}


}  // namespace host::cli
