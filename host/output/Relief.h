// The shaded relief picture: a hillshade lit from a chosen direction, in
// plain grey or over a colour ramp of the heights. Slopes are measured in
// the world's own units: one world unit is one metre horizontally, and a
// sample height h stands for h * height scale * exaggeration metres.
#pragma once

#include <vector>

#include "host/output/Georeference.h"
#include "host/output/Pictures.h"

namespace host::output {

struct ReliefOptions {
    float azimuth = 315.0f;      // where the light comes from, degrees clockwise from north
    float altitude = 45.0f;      // light above the horizon, degrees (0 < altitude <= 90)
    float exaggeration = 1.0f;   // vertical exaggeration over the world's height scale
    bool grey = false;           // plain grey hillshade instead of the colour ramp
    bool absoluteRange = false;  // colours over heights 0..1 instead of the map's own range
};

// The relief's pixels, north-up (the first row holds the largest y): one
// byte per pixel for the grey hillshade, three (RGB) for the colour ramp.
struct ReliefPixels {
    int channels = 3;
    std::vector<unsigned char> bytes;
};
ReliefPixels ShadeRelief(const HeightView& view, const Georeference& where, const ReliefOptions& options);

// The range of the view's finite heights; lo > hi when there is none.
void HeightRange(const HeightView& view, float& lo, float& hi);

}  // namespace host::output
