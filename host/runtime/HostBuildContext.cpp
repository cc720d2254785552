/*
 * Works out a build's geometry from a world section and passes progress reports to the callback,
 * on the owner thread only. Reports from other threads are dropped and counted twice, for the
 * context and for the process.
 */
#include "host/runtime/HostBuildContext.h"

#include <climits>

namespace host::runtime {

namespace {
std::atomic<int64_t> gOffThreadReports{0};

int Truncate(float value) {
    if (!(value == value)) return 2;
    // A float of 2^31 or more does not fit an int, and converting it would be undefined.
    if (value >= 2147483648.0f) return INT_MAX;
    return static_cast<int>(value);
}
}  // namespace

void SamplesFor(const WorldSection& section, int resolution, int& samplesX, int& samplesY) {
    const float spanX = section.x1 - section.x0;
    const float spanY = section.y1 - section.y0;
    const float maxSpan = spanX > spanY ? spanX : spanY;
    const float res = static_cast<float>(resolution);
    // A section of 200 x 100 at resolution 512 gives 512 x 256 samples.
    float fx = res * spanX / maxSpan;
    float fy = res * spanY / maxSpan;
    // A section without extent gives 0/0 here; NaN fails the comparison, so the result is 2.
    fx = fx > 2.0f ? fx : 2.0f;
    fy = fy > 2.0f ? fy : 2.0f;
    samplesX = Truncate(fx);
    samplesY = Truncate(fy);
}

HostBuildContext::HostBuildContext(const WorldSection& section, int resolution, int buildMode) {
    mode = buildMode;
    SetGeometry(section, resolution);
}

void HostBuildContext::SetGeometry(const WorldSection& section, int resolution) {
    SamplesFor(section, resolution, width, height);
    extentX = section.x1 - section.x0;
    extentY = section.y1 - section.y0;
    originX = section.x0;
    originY = section.y0;
}

void HostBuildContext::ReportProgress(Device* device, int32_t done, int32_t total) {
    if (std::this_thread::get_id() != owner_) {
        offThread_.count.fetch_add(1, std::memory_order_relaxed);
        gOffThreadReports.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (progress_) progress_(device, done, total);
}

}  // namespace host::runtime

namespace host::runtime {

int64_t HostBuildContext::OffThreadReportsInProcess() { return gOffThreadReports.load(std::memory_order_relaxed); }

}  // namespace host::runtime
