#include "host/output/Georeference.h"

#include <cstdio>

namespace host::output {

namespace {

// Shortest text that reads back as the same double.
std::string Exact(double value) {
    char buffer[40];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        double back = 0.0;
        if (std::sscanf(buffer, "%lf", &back) == 1 && back == value) break;
    }
    return buffer;
}

}  // namespace

double Georeference::SpacingX() const { return width > 1 ? (x1 - x0) / (width - 1) : x1 - x0; }

double Georeference::SpacingY() const { return height > 1 ? (y1 - y0) / (height - 1) : y1 - y0; }

std::string WorldFileText(const Georeference& where) {
    return Exact(where.SpacingX()) + "\n0\n0\n" + Exact(-where.SpacingY()) + "\n" + Exact(where.x0) +
           "\n" + Exact(where.y1) + "\n";
}

std::string EnviHeaderText(const Georeference& where, const std::string& description) {
    // ENVI counts pixels from 1 and puts (1, 1) on the outer corner of the
    // top-left pixel, so its centre, the first sample, is (1.5, 1.5).
    return "ENVI\n"
           "description = {" + description + "}\n"
           "samples = " + std::to_string(where.width) + "\n"
           "lines = " + std::to_string(where.height) + "\n"
           "bands = 1\n"
           "header offset = 0\n"
           "file type = ENVI Standard\n"
           "data type = 4\n"
           "interleave = bsq\n"
           "byte order = 0\n"
           "map info = {Arbitrary, 1.5, 1.5, " + Exact(where.x0) + ", " + Exact(where.y1) + ", " +
           Exact(where.SpacingX()) + ", " + Exact(where.SpacingY()) + ", units=Meters}\n"
           "band names = {height (metres)}\n";
}

}  // namespace host::output
