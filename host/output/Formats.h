// Which files a run writes for each output device's heightfield, chosen
// with --formats.
#pragma once

#include <string>

namespace host::output {

enum FormatBits : unsigned {
    FormatHeight16 = 1u,  // NAME-height16.png (16-bit grey) and its world file NAME-height16.pgw
    FormatGeoTiff = 2u,   // NAME-height.tif (32-bit float GeoTIFF)
    FormatRaw = 4u,       // NAME-height.f32 (raw float32) and its ENVI header NAME-height.hdr
    FormatRelief = 8u,    // NAME-relief.png (shaded relief) and its world file NAME-relief.pgw
};

// Every format this build can write (the GeoTIFF only with libgeotiff).
unsigned AvailableFormats();

// Parses a comma-separated list of "height16", "geotiff", "raw", "relief"
// or "all". False with a message for unknown names, an empty list or a
// format this build cannot write.
bool ParseFormats(const std::string& text, unsigned& formats, std::string& error);

// "height16, geotiff, raw, relief" for the formats set.
std::string FormatNames(unsigned formats);

}  // namespace host::output
