// A graph around one device type of the plug-in, as the checks build it:
// the device, and on every primary input that takes heightfields a source of
// the host's own that sends one of three standard inputs. Builds set the
// geometry directly (1 x 1 included), follow the progress reports, and
// leave the results to be read back as digests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <functional>

#include "host/graph/Graph.h"
#include "host/validate/Checks.h"
#include "contract/DeviceDescriptor.h"

namespace host::validate {

// The standard inputs.
enum class Pattern { Blank, Ramp, Noise };
const char* PatternName(Pattern pattern);
extern const Pattern kPatterns[3];

// What the results of one build were: one entry per output (the output
// buffer of an output device), each a description and a hash of its bits.
struct Digest {
    std::vector<std::string> what;
    std::vector<uint64_t> hashes;
    bool operator==(const Digest& other) const { return hashes == other.hashes; }
    bool operator!=(const Digest& other) const { return !(*this == other); }
    std::string Text() const;
};

// Host blocks and packets alive now.
struct LiveCount {
    int64_t blocks = 0;
    int64_t packets = 0;
    static LiveCount Now();
    // "3 packets and 2 host blocks" more than `before`, or empty when none.
    std::string LeftSince(const LiveCount& before) const;
};

class Rig {
public:
    // Makes the device and its sources; check Error() afterwards. `prepare`
    // runs on the new device before anything is connected to it (a Load of
    // saved settings, as a host restores a device).
    Rig(const DeviceDescriptor& descriptor, Pattern pattern, uint64_t seed,
        const std::function<void(Device*)>& prepare = {});
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    const std::string& Error() const { return error_; }
    Device* Target() const;
    graph::Graph& GetGraph() { return *graph_; }

    // Runs the graph (the sources, then the device) in `mode` at width x
    // height samples; returns the device's Build answer. Running out of
    // memory throws as it came out of the device.
    int32_t Build(int32_t mode, int32_t width, int32_t height);
    // Reports the device made during the last Build, in order: (done, total).
    const std::vector<std::pair<int32_t, int32_t>>& Progress() const { return progress_; }

    // The digest of the device's results of `mode`; `problem` tells what is
    // missing or of a type its output port does not promise.
    Digest Results(int32_t mode, std::string& problem);

private:
    std::unique_ptr<graph::Graph> graph_;
    graph::NodeId target_ = -1;
    std::vector<graph::NodeId> sources_;
    std::string error_;
    std::vector<std::pair<int32_t, int32_t>> progress_;
};

// A skip when the device has a primary input that takes no heightfields:
// the validator has no standard input to feed it, so it cannot be built.
std::optional<Outcome> CannotFeed(const Subject& subject);

// A one-line text of a build answer: "1 (built)".
std::string BuildAnswer(int32_t result);

// The device of descriptor made on its own, outside any graph, with a fresh
// deviceId; deleted with the descriptor's deleter.
struct DeviceDeleterCall {
    DeviceDeleter deleter;
    void operator()(Device* device) const;
};
using OwnedDevice = std::unique_ptr<Device, DeviceDeleterCall>;
OwnedDevice MakeDevice(const DeviceDescriptor& descriptor);

}  // namespace host::validate
