// Where a heightfield lies in the world, for the files that GIS tools read:
// world files beside the PNGs and an ENVI header beside the raw heights.
//
// Samples are points. The first and the last sample of a row lie on the
// section's west and east edges, the first and the last row on its south
// and north edges, so the spacing is extent / (samples - 1). Files are
// north-up: their first row holds the largest y. One world unit is one
// metre of a local projected system; heights are samples times the graph's
// height scale, in metres.
#pragma once

#include <cstdint>
#include <string>

namespace host::output {

struct Georeference {
    // The world section: x0, y0 (south-west sample) to x1, y1 (north-east).
    double x0 = 0.0, y0 = 0.0, x1 = 1.0, y1 = 1.0;
    int32_t width = 2;   // samples per row
    int32_t height = 2;  // rows
    // Metres per unit of sample height.
    float heightScale = 1.0f;

    // Distance between neighbouring samples; the whole extent when an axis
    // has a single sample.
    double SpacingX() const;
    double SpacingY() const;
};

// The six lines of a world file for a north-up picture of the heightfield:
// pixel size in x, two rotation terms, minus the pixel size in y, and the
// world position of the centre of the top-left pixel (x0, y1).
std::string WorldFileText(const Georeference& where);

// An ENVI header for the raw little-endian float32 heights written
// north-up, with the section as its map information.
std::string EnviHeaderText(const Georeference& where, const std::string& description);

}  // namespace host::output
