// The host's build context: the world section and resolution of one build,
// the build mode, and a progress callback behind ReportProgress.
#pragma once

#include <functional>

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
    void SetProgress(Progress progress) { progress_ = std::move(progress); }

    // Forwards to the callback, when one is set.
    void ReportProgress(Device* device, int32_t done, int32_t total) override;

private:
    Progress progress_;
};

}  // namespace host::runtime
