/*
 * Turns a --formats list into a set of FormatBits and back into text, both through one name table.
 * Parsing checks a named format against AvailableFormats and stores the set only once the whole
 * list is accepted.
 */
#include "host/output/Formats.h"

#include "host/output/GeoTiff.h"

namespace host::output {

namespace {

struct Named {
    const char* name;
    unsigned bit;
};
constexpr Named kFormats[] = {
    {"height16", FormatHeight16},
    {"geotiff", FormatGeoTiff},
    {"raw", FormatRaw},
    {"relief", FormatRelief},
};

}  // namespace

unsigned AvailableFormats() {
    unsigned all = FormatHeight16 | FormatRaw | FormatRelief;
    if (GeoTiffAvailable()) all |= FormatGeoTiff;
    return all;
}

bool ParseFormats(const std::string& text, unsigned& formats, std::string& error) {
    unsigned chosen = 0;
    size_t start = 0;
    // Empty pieces are skipped, so "raw," is accepted: after the comma start is 4, equal to the
    // size, and the next pass moves it to 5 and ends.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        if (name == "all") {
            // Adds only what this build can write, so "all" does not fail without GeoTIFF.
            chosen |= AvailableFormats();
            continue;
        }
        unsigned bit = 0;
        for (const Named& format : kFormats)
            if (name == format.name) bit = format.bit;
        if (bit == 0) {
            error = "--formats: unknown format \"" + name + "\" (height16, geotiff, raw, relief or all)";
            return false;
        }
        if (!(AvailableFormats() & bit)) {
            error = "--formats: this build of the host writes no " + name + " (built without libgeotiff)";
            return false;
        }
        chosen |= bit;
    }
    if (chosen == 0) {
        error = "--formats: no format given (height16, geotiff, raw, relief or all)";
        return false;
    }
    formats = chosen;
    return true;
}

// Names come in table order, whatever order was typed: 9 gives "height16, relief", 0 an empty
// string.
std::string FormatNames(unsigned formats) {
    std::string names;
    for (const Named& format : kFormats)
        if (formats & format.bit) names += (names.empty() ? "" : ", ") + std::string(format.name);
    return names;
}

}  // namespace host::output
