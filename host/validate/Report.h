// The report of one validation: a line per check and device as each ends,
// the summary, and the same as JSON.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/validate/Checks.h"

namespace host::validate {

struct DeviceEntry {
    int32_t index = -1;
    std::string tag;
    std::string name;
};

struct Result {
    std::string check;
    const DeviceEntry* device = nullptr;  // null for checks of the whole plug-in
    Outcome outcome;
    double seconds = 0.0;
    std::string command;  // repeats this check alone
    int32_t threads = 0;  // the threads of the plug-in's loops, for a build check; 0 for the others
};

class Report {
public:
    Report(std::FILE* text, bool onlyFailed) : text_(text), onlyFailed_(onlyFailed) {}

    void Header(const std::string& plugin, uint64_t seed, int32_t size, double timeout,
                const std::vector<DeviceEntry>& devices, const std::string& catalogueError);
    // What bounds the processes of a check (printed, and in the JSON).
    void ProcessBound(const std::string& text);
    // Prints the result's line (and for a failure the command that repeats it).
    void Add(Result result);
    void Summary();
    int Failed() const { return Count(Status::Failed); }
    // Writes the JSON report to `path` ("-": standard output); false with
    // `error` when the file cannot be written.
    bool WriteJson(const std::string& path, std::string& error) const;

private:
    int Count(Status status) const;

    std::FILE* text_;
    bool onlyFailed_;
    std::string plugin_;
    uint64_t seed_ = 0;
    int32_t size_ = 0;
    double timeout_ = 0.0;
    std::vector<DeviceEntry> devices_;
    std::string catalogueError_;
    std::string processBound_;
    std::vector<Result> results_;
};

const char* StatusWord(Status status);

}  // namespace host::validate
