// The checks of `hxhost validate`: what each is called, what it covers, and
// the function that runs it. Every check runs in a child process of its own
// (host/validate/Child.h), on the whole plug-in or on one device type of its
// catalogue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DeviceDescriptor;

namespace host::runtime {
class PluginLibrary;
}

namespace host::validate {

enum class Status { Passed, Failed, Skipped };

struct Outcome {
    Status status = Status::Passed;
    std::string reason;  // why it failed or was skipped; a note when it passed

    static Outcome Pass(std::string note = {}) { return {Status::Passed, std::move(note)}; }
    static Outcome Fail(std::string reason) { return {Status::Failed, std::move(reason)}; }
    static Outcome Skip(std::string reason) { return {Status::Skipped, std::move(reason)}; }
};

// What one run of a check works on.
struct Subject {
    std::string pluginPath;
    runtime::PluginLibrary* library = nullptr;  // loaded, unless the check loads the file itself
    int32_t index = -1;                // catalogue index; -1 for checks of the whole plug-in
    uint64_t seed = 1;                 // every random input comes from it
    int32_t size = 1024;               // samples along each side of the large builds

    // The catalogue entry of `index` (a device check, library loaded).
    const DeviceDescriptor& Descriptor() const;
};

enum class Scope { Plugin, Device };

struct Check {
    const char* name;
    Scope scope;
    const char* summary;  // one line, for `--check help`
    Outcome (*run)(const Subject& subject);
    bool loadsItself;     // true: the child does not load the plug-in first
    bool boundedMemory;   // true: runs under the memory bound of hostile input
    bool threaded;        // true: a build check, run with one thread and with several
};

// Every check, in the order they run.
const std::vector<Check>& AllChecks();
// The check of that name, or null.
const Check* FindCheck(const std::string& name);

// Peak memory a Load of `streamBytes` bytes may add: 64 MiB plus 64 times
// the stream.
uint64_t MemoryBoundFor(uint64_t streamBytes);
// The bound for the largest stream the hostile checks hand over (1 MiB).
uint64_t LargestMemoryBound();

// The checks, by group (each group in its own file).
Outcome CheckFileExports(const Subject& subject);
Outcome CheckFileVersion(const Subject& subject);
Outcome CheckFileBitmap(const Subject& subject);
Outcome CheckCatalogue(const Subject& subject);
Outcome CheckDescriptor(const Subject& subject);
Outcome CheckInstances(const Subject& subject);
Outcome CheckFreshAnswers(const Subject& subject);
Outcome CheckParameters(const Subject& subject);
Outcome CheckSettingsRoundTrip(const Subject& subject);
Outcome CheckSettingsPrefixes(const Subject& subject);
Outcome CheckSettingsFlips(const Subject& subject);
Outcome CheckSettingsBlobs(const Subject& subject);
Outcome CheckCopyFrom(const Subject& subject);
Outcome CheckBuildModes(const Subject& subject);
Outcome CheckBuildRepeatable(const Subject& subject);
Outcome CheckBuildInvalidate(const Subject& subject);
Outcome CheckBuildProgress(const Subject& subject);
Outcome CheckBuildLeaks(const Subject& subject);
Outcome CheckBuildPaging(const Subject& subject);
Outcome CheckResultsRoundTrip(const Subject& subject);
Outcome CheckResultsTruncated(const Subject& subject);
Outcome CheckThreads(const Subject& subject);
Outcome CheckTiles(const Subject& subject);

}  // namespace host::validate
