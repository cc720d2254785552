// The host's build context: the world section and resolution of one build,
// the build mode, and a progress callback behind ReportProgress.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "contract/BuildContext.h"

namespace host::runtime {

// A rectangle of the world, x0/y0 the corner of the first sample.
struct WorldSection {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 1.0f;
    float y1 = 1.0f;
};

// Samples along each axis for a section at a resolution (samples along the
// longer side), as the kit sizes its memory estimate: max(2, resolution *
// span / longer span), truncated, in single precision.
void SamplesFor(const WorldSection& section, int resolution, int& samplesX, int& samplesY);

class HostBuildContext : public BuildContext {
public:
    using Progress = std::function<void(Device* device, int done, int total)>;

    HostBuildContext() = default;
    // Fills the geometry from the section: width and height from SamplesFor,
    // extents the section's spans, origin its first corner.
    HostBuildContext(const WorldSection& section, int resolution, int buildMode);

    void SetGeometry(const WorldSection& section, int resolution);
    // The callback gets the reports made on the thread calling this, the
    // one that builds with this context.
    void SetProgress(Progress progress) {
        progress_ = std::move(progress);
        owner_ = std::this_thread::get_id();
    }

    // Forwards to the callback, when one is set. A report from any other
    // thread (a worker the plug-in started) breaks the rule that only the
    // thread that called the device calls the host: it is not forwarded,
    // only counted.
    void ReportProgress(Device* device, int32_t done, int32_t total) override;
    // Reports made on another thread than the building one: by this
    // context, and by every context of the process.
    int64_t OffThreadReports() const { return offThread_.count.load(std::memory_order_relaxed); }
    static int64_t OffThreadReportsInProcess();

private:
    // Counted from any thread; a copy of the context takes the count so far.
    struct Counter {
        std::atomic<int64_t> count{0};
        Counter() = default;
        Counter(const Counter& other) : count(other.count.load()) {}
        Counter& operator=(const Counter& other) {
            count.store(other.count.load());
            return *this;
        }
    };
    Progress progress_;
    std::thread::id owner_ = std::this_thread::get_id();
    Counter offThread_;
};

}  // namespace host::runtime
