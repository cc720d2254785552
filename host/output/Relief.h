// The shaded relief picture: a hillshade lit from a chosen direction, in
// plain grey or over a colour ramp of the heights. Slopes are measured in
// the world's own units: one world unit is one metre horizontally, and a
// sample height h stands for h * height scale * exaggeration metres.
#pragma once

#include <cstdint>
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

// Shades the relief row by row, north-up (file row 0 holds the largest y):
// one byte per pixel for the grey hillshade, three (RGB) for the colour ramp.
// Rows may be shaded on several threads at once; each depends only on the
// heights around it.
class ReliefShader {
public:
    // The colours are stretched over the view's range (its own when it
    // carries one, else found here) unless the options ask for 0..1.
    ReliefShader(const HeightView& view, const Georeference& where, const ReliefOptions& options);

    int Channels() const { return grey_ ? 1 : 3; }
    // Writes file row `fileRow`: width * Channels() bytes.
    void Row(int32_t fileRow, unsigned char* out) const;

private:
    friend struct ReliefRows;  // the row loops, on vectors of either width (Relief.cpp)
    static constexpr int kSteps = 1024;
    // The Lambert term of file row r, column c in double precision, for
    // slopes too steep for single precision.
    float WideLambert(int32_t r, int32_t c) const;

    HeightView view_;
    bool grey_;
    float lx_, ly_, lz_;      // the light, a unit vector (x east, y north, z up)
    float zScale_;            // metres per unit of sample height
    float stepX_, stepY_;     // metres per sample step
    double wideZScale_, wideStepX_, wideStepY_;  // the same in double precision
    bool narrow_ = true;      // single precision shades every sample right
    float lo_ = 0.0f;         // the height at the ramp's start
    float toStep_ = 0.0f;     // ramp steps per unit of height
    bool flat_ = false;       // no range to stretch over: the ramp's middle
    std::vector<float> ramp_; // kSteps + 1 colours, three floats each and one unused
};

}  // namespace host::output
