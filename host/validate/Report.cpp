/*
 * Collects the outcomes of a validation, prints them as they arrive and writes the whole set as
 * JSON at the end. Header stores the run's settings as well as printing them, because WriteJson
 * repeats them later; without that call the JSON carries the members' initial values. Add is the
 * one place where results enter, and both the printed summary and the JSON totals are counted
 * afresh from that list, so they agree with each other.
 */
#include "host/validate/Report.h"

#include <nlohmann/json.hpp>

#include "host/output/AtomicFile.h"

namespace host::validate {

const char* StatusWord(Status status) {
    switch (status) {
        case Status::Passed: return "passed";
        case Status::Failed: return "failed";
        case Status::Skipped: return "skipped";
    }
    return "failed";
}

void Report::Header(const std::string& plugin, uint64_t seed, int32_t size, double timeout,
                    const std::vector<DeviceEntry>& devices, const std::string& catalogueError) {
    plugin_ = plugin;
    seed_ = seed;
    size_ = size;
    timeout_ = timeout;
    devices_ = devices;
    catalogueError_ = catalogueError;
    // The cast matches %llu on platforms where uint64_t is unsigned long.
    std::fprintf(text_, "Validating %s: seed %llu, size %d, time limit %g s a check\n", plugin.c_str(),
                 static_cast<unsigned long long>(seed), size, timeout);
    if (!catalogueError.empty()) std::fprintf(text_, "The catalogue cannot be read: %s\n", catalogueError.c_str());
    for (const DeviceEntry& d : devices) std::fprintf(text_, "  device %d: %s %s\n", d.index, d.tag.c_str(), d.name.c_str());
    std::fflush(text_);
}

void Report::ProcessBound(const std::string& text) {
    processBound_ = text;
    std::fprintf(text_, "Processes of a check bounded by %s\n", text.c_str());
    std::fflush(text_);
}

void Report::Add(Result result) {
    // Stored before the filter below, so passed and skipped checks still reach the totals and the
    // JSON when only failures are printed. The result holds a bare pointer to its device entry,
    // not into the copy kept by Header, so the caller's entries must outlive the last use of this
    // report.
    results_.push_back(std::move(result));
    // Refers to the stored element because the argument has been moved from; the next push_back
    // may invalidate it.
    const Result& r = results_.back();
    if (onlyFailed_ && r.outcome.status != Status::Failed) return;
    const char* device = r.device ? r.device->tag.c_str() : "-";
    // A build check says how many threads its run had.
    if (r.threads > 0) {
        const std::string threads = std::to_string(r.threads) + (r.threads == 1 ? " thread" : " threads");
        std::fprintf(text_, "%-8s %-19s %-5s %s%s%s\n", StatusWord(r.outcome.status), r.check.c_str(), device,
                     threads.c_str(), r.outcome.reason.empty() ? "" : ": ", r.outcome.reason.c_str());
    } else if (r.outcome.reason.empty())
        std::fprintf(text_, "%-8s %-19s %s\n", StatusWord(r.outcome.status), r.check.c_str(), device);
    else
        std::fprintf(text_, "%-8s %-19s %-5s %s\n", StatusWord(r.outcome.status), r.check.c_str(), device,
                     r.outcome.reason.c_str());
    if (r.outcome.status == Status::Failed)
        std::fprintf(text_, "         again: %s\n         debug: gdb --args %s --in-process\n", r.command.c_str(),
                     r.command.c_str());
    // Flushed after each result so that the line can be seen while the next check is still
    // running.
    std::fflush(text_);
}

int Report::Count(Status status) const {
    int n = 0;
    for (const Result& r : results_) n += r.outcome.status == status ? 1 : 0;
    return n;
}

void Report::Summary() {
    std::fprintf(text_, "%d passed, %d failed, %d skipped\n", Count(Status::Passed), Count(Status::Failed),
                 Count(Status::Skipped));
    std::fflush(text_);
}

bool Report::WriteJson(const std::string& path, std::string& error) const {
    nlohmann::json out;
    out["plugin"] = plugin_;
    out["seed"] = seed_;
    out["size"] = size_;
    out["timeout"] = timeout_;
    out["devices"] = nlohmann::json::array();
    for (const DeviceEntry& d : devices_)
        out["devices"].push_back({{"index", d.index}, {"tag", d.tag}, {"name", d.name}});
    if (!catalogueError_.empty()) out["catalogueError"] = catalogueError_;
    out["processBound"] = processBound_;
    out["results"] = nlohmann::json::array();
    for (const Result& r : results_) {
        nlohmann::json entry = {{"check", r.check},
                                {"status", StatusWord(r.outcome.status)},
                                {"reason", r.outcome.reason},
                                {"seconds", r.seconds}};
        // The key is present in every entry, with null for a check of the whole plug-in, whereas
        // threads and command appear only where they apply.
        entry["device"] = r.device ? nlohmann::json{{"index", r.device->index}, {"tag", r.device->tag}}
                                   : nlohmann::json(nullptr);
        if (r.threads > 0) entry["threads"] = r.threads;
        if (r.outcome.status == Status::Failed) entry["command"] = r.command;
        out["results"].push_back(entry);
    }
    out["summary"] = {{"passed", Count(Status::Passed)},
                      {"failed", Count(Status::Failed)},
                      {"skipped", Count(Status::Skipped)}};
    // Reasons can carry text from a plug-in's exceptions, which need not be valid UTF-8. The
    // replace handler substitutes such bytes; the library's default would throw here and lose the
    // report.
    const std::string text = out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (path == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return true;
    }
    return output::WriteFileAtomically(path, text.data(), text.size(), error);
}

}  // namespace host::validate
