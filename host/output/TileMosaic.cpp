/*
 * Builds the text of a GDAL virtual raster that joins tile files, and tests whether a tile's file
 * matches the georeferencing expected of it. The builder works from the given parts alone and
 * opens no file, so it notices no missing or foreign tile; that is left to the two checks. Each
 * check stops at its first mismatch, returns false and leaves the reason in problem.
 */
#include "host/output/TileMosaic.h"

#include "host/output/GeoTiffLibrary.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#if HX_HAVE_GEOTIFF
#include <tiffio.h>
#endif

namespace host::output {

namespace {

// Seventeen significant digits bring a finite double back unchanged; the longest such text has 24
// characters, so the buffer holds it.
std::string Number(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// Works character by character, so the ampersand of an entity just written is not escaped again:
// a&b becomes a&amp;b.
std::string Xml(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

std::string SizeText(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " samples";
}

#if HX_HAVE_GEOTIFF
// Georeferencing values agree when they differ by less than a millionth of
// a sample: the files print them with enough digits to read back exactly,
// and a tile that belongs elsewhere is off by whole samples. (Only the
// GeoTIFF check compares them; the Windows host writes no GeoTIFF.)
bool Near(double a, double b, double spacing) { return std::fabs(a - b) <= std::fabs(spacing) * 1e-6; }
#endif

}  // namespace

std::string MosaicVrtText(const Georeference& whole, const std::vector<MosaicPart>& parts) {
    const double dx = whole.SpacingX(), dy = whole.SpacingY();
    std::string text = "<VRTDataset rasterXSize=\"" + std::to_string(whole.width) + "\" rasterYSize=\"" +
                       std::to_string(whole.height) + "\">\n";
    // The y step is negative because rows run southward from y1. With x0 = 0, y1 = 100 and both
    // spacings 2, this gives -1, 2, 0, 101, 0, -2.
    text += "  <GeoTransform>" + Number(whole.x0 - dx / 2) + ", " + Number(dx) + ", 0, " + Number(whole.y1 + dy / 2) +
            ", 0, " + Number(-dy) + "</GeoTransform>\n";
    text += "  <Metadata>\n    <MDI key=\"AREA_OR_POINT\">Point</MDI>\n  </Metadata>\n";
    text += "  <VRTRasterBand dataType=\"Float32\" band=\"1\">\n";
    text += "    <Description>height (metres)</Description>\n";
    for (const MosaicPart& part : parts) {
        // Source and destination rectangles share this one size, so samples are placed one to one
        // and GDAL resamples nothing.
        const std::string size = "xSize=\"" + std::to_string(part.width) + "\" ySize=\"" + std::to_string(part.height) + "\"";
        text += "    <SimpleSource>\n";
        text += "      <SourceFilename relativeToVRT=\"1\">" + Xml(part.file) + "</SourceFilename>\n";
        text += "      <SourceBand>1</SourceBand>\n";
        text += "      <SrcRect xOff=\"0\" yOff=\"0\" " + size + "/>\n";
        text += "      <DstRect xOff=\"" + std::to_string(part.firstColumn) + "\" yOff=\"" +
                std::to_string(part.firstRow) + "\" " + size + "/>\n";
        text += "    </SimpleSource>\n";
    }
    text += "  </VRTRasterBand>\n</VRTDataset>\n";
    return text;
}

bool CheckTileGeoTiff(const std::string& path, const Georeference& where, std::string& problem) {
#if HX_HAVE_GEOTIFF
    const GeoTiffFunctions* geotiff = GeoTiffLibrary(problem);
    if (!geotiff) return false;
    // These handlers are global to libtiff, so the previous ones are put back right after the
    // open, before any return.
    TIFFErrorHandler quiet = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler quietWarnings = TIFFSetWarningHandler(nullptr);
    TIFF* tif = geotiff->xtiffOpen(path.c_str(), "r");
    TIFFSetErrorHandler(quiet);
    TIFFSetWarningHandler(quietWarnings);
    if (!tif) {
        problem = "not a TIFF file libtiff can read";
        return false;
    }
    // A missing size tag leaves its zero here and fails the size comparison below.
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, format = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // Absent tags read as the TIFF defaults, 1 bit and unsigned integer, which the float32 test
    // turns down.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    uint16_t tieCount = 0, scaleCount = 0;
    double* tie = nullptr;
    double* scale = nullptr;
    // A tie point is six doubles, raster i, j, k and then world x, y, z, hence the count of 6 and
    // the indices 3 and 4 below.
    const bool placed = TIFFGetField(tif, TIFFTAG_GEOTIEPOINTS, &tieCount, &tie) && tieCount >= 6 &&
                        TIFFGetField(tif, TIFFTAG_GEOPIXELSCALE, &scaleCount, &scale) && scaleCount >= 2;
    double x = 0, y = 0, sx = 0, sy = 0;
    if (placed) {
        // The arrays belong to the open TIFF, so their values must be copied before it is closed.
        x = tie[3];
        y = tie[4];
        sx = scale[0];
        sy = scale[1];
    }
    geotiff->xtiffClose(tif);
    if (static_cast<int64_t>(width) != where.width || static_cast<int64_t>(height) != where.height) {
        problem = SizeText(width, height) + ", not the tile's " + SizeText(where.width, where.height);
        return false;
    }
    if (bits != 32 || format != SAMPLEFORMAT_IEEEFP) {
        problem = "not float32 samples";
        return false;
    }
    if (!placed) {
        problem = "no georeferencing (tie point and pixel scale)";
        return false;
    }
    // With a spacing of 2, a tie point off by 0.000001 passes and one off by a whole sample fails.
    if (!Near(x, where.x0, where.SpacingX()) || !Near(y, where.y1, where.SpacingY()) ||
        !Near(sx, where.SpacingX(), where.SpacingX()) || !Near(sy, where.SpacingY(), where.SpacingY())) {
        problem = "its first sample lies at " + Number(x) + ", " + Number(y) + " with spacing " + Number(sx) + " x " +
                  Number(sy) + ", not at the tile's " + Number(where.x0) + ", " + Number(where.y1) + " with " +
                  Number(where.SpacingX()) + " x " + Number(where.SpacingY());
        return false;
    }
    return true;
#else
    (void)path;
    (void)where;
    problem = "this build reads no GeoTIFF";
    return false;
#endif
}

bool CheckTileRaw(const std::string& raw, const std::string& header, const Georeference& where,
                  std::string& problem) {
    std::error_code error;
    const uintmax_t bytes = std::filesystem::file_size(raw, error);
    // Widened before multiplying: 40000 x 40000 samples take 6400000000 bytes, more than 32 bits
    // hold.
    const uint64_t expected = static_cast<uint64_t>(where.width) * static_cast<uint64_t>(where.height) * 4;
    // Tested before the size, since file_size returns the largest uintmax_t when it fails.
    if (error) {
        problem = "cannot be read (" + error.message() + ")";
        return false;
    }
    if (bytes != expected) {
        problem = std::to_string(bytes) + " bytes, not the " + std::to_string(expected) + " of " +
                  SizeText(where.width, where.height);
        return false;
    }
    std::ifstream in(header);
    if (!in) {
        problem = "its header " + header + " cannot be read";
        return false;
    }
    // The lines that place the samples must be those this tile's header has.
    std::stringstream text;
    text << in.rdbuf();
    std::istringstream wanted(EnviHeaderText(where, ""));
    // The newline put in front lets the first line match too. Searching with a newline on both
    // sides compares whole lines, so "lines = 51" is not found in "lines = 513".
    const std::string got = "\n" + text.str();
    for (std::string line; std::getline(wanted, line);) {
        // Other header lines may differ freely; only these three kinds are compared.
        if (line.rfind("samples", 0) != 0 && line.rfind("lines", 0) != 0 && line.rfind("map info", 0) != 0) continue;
        if (got.find("\n" + line + "\n") == std::string::npos) {
            problem = "its header " + header + " does not say \"" + line + "\"";
            return false;
        }
    }
    return true;
}

}  // namespace host::output
