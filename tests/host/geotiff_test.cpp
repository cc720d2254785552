// The files GIS tools open: the float GeoTIFF read back with libgeotiff
// (not with the host's writer), and the world file and ENVI header placing
// the same samples at the same world points.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/output/Formats.h"
#include "host/output/GeoTiff.h"
#include "host/output/Pictures.h"
#include "tests/support/Files.h"

#if HX_HAVE_GEOTIFF
#include <geotiff/geotiff.h>
#include <geotiff/geovalues.h>
#include <geotiff/xtiffio.h>
#include <tiffio.h>
#endif

namespace {

using host::output::HeightView;

// 5 x 4 samples over x 100 .. 140, y 200 .. 230 (spacing 10 both ways);
// the sample at column c, heightfield row r (y = 200 + 10 r) is c + 10 r,
// so no two samples are alike and a flipped row order shows.
struct AsymmetricMap {
    std::vector<float> samples;
    HeightView view;
    host::output::Georeference where;
    AsymmetricMap() : samples(20) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 5; ++c) samples[r * 5 + c] = static_cast<float>(c + 10 * r);
        view = HeightView{5, 4, 5, samples.data()};
        where.x0 = 100.0;
        where.y0 = 200.0;
        where.x1 = 140.0;
        where.y1 = 230.0;
        where.heightScale = 2.5f;
    }
    // The sample at a world point on the grid, in metres.
    float MetresAt(double x, double y) const {
        int c = static_cast<int>((x - 100.0) / 10.0);
        int r = static_cast<int>((y - 200.0) / 10.0);
        return samples[r * 5 + c] * 2.5f;
    }
};

}  // namespace

TEST(GisFiles, WorldFileAndEnviHeaderPlaceTheFirstSampleAtTheNorthWestCorner) {
    hxtest::ScratchFolder folder("hx_gis");
    AsymmetricMap map;
    auto files = host::output::PictureFileNames(folder.Path(), "map");
    host::output::PictureRequest request;
    request.formats = host::output::FormatHeight16 | host::output::FormatRaw;
    request.where = map.where;
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(host::output::WritePictures(files, map.view, request, written, error)) << error;

    // Pixel size x, rotations, minus pixel size y, centre of the top-left
    // pixel: the sample at (x0, y1).
    EXPECT_EQ(hxtest::ReadFile(files.gray16World), "10\n0\n0\n-10\n100\n230\n");

    std::string header = hxtest::ReadFile(files.rawHeader);
    for (const char* line : {"ENVI\n", "samples = 5\n", "lines = 4\n", "bands = 1\n", "data type = 4\n",
                             "byte order = 0\n", "interleave = bsq\n",
                             "map info = {Arbitrary, 1.5, 1.5, 100, 230, 10, 10, units=Meters}\n"})
        EXPECT_NE(header.find(line), std::string::npos) << line << header;

    // The raw file's first value is the north-west sample, in metres.
    std::string raw = hxtest::ReadFile(files.raw);
    ASSERT_EQ(raw.size(), 20u * 4u);
    float first;
    std::memcpy(&first, raw.data(), 4);
    EXPECT_EQ(first, map.MetresAt(100.0, 230.0));
}

#if HX_HAVE_GEOTIFF

TEST(GisFiles, GeoTiffReadBackWithLibgeotiffHasTheHeightsAtTheirWorldPoints) {
    hxtest::ScratchFolder folder("hx_gis");
    AsymmetricMap map;
    auto files = host::output::PictureFileNames(folder.Path(), "map");
    host::output::PictureRequest request;
    request.formats = host::output::FormatGeoTiff;
    request.where = map.where;
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(host::output::WritePictures(files, map.view, request, written, error)) << error;
    EXPECT_EQ(written, std::vector<std::string>{files.geotiff});

    TIFF* tif = XTIFFOpen(files.geotiff.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, format = 0, channels = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &channels);
    EXPECT_EQ(width, 5u);
    EXPECT_EQ(height, 4u);
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
    EXPECT_EQ(channels, 1);

    uint16_t count = 0;
    double* scale = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_GEOPIXELSCALE, &count, &scale));
    ASSERT_GE(count, 2);
    EXPECT_EQ(scale[0], 10.0);  // extent / (samples - 1)
    EXPECT_EQ(scale[1], 10.0);

    GTIF* gtif = GTIFNew(tif);
    ASSERT_NE(gtif, nullptr);
    unsigned short rasterType = 0, model = 0, units = 0;
    EXPECT_EQ(GTIFKeyGet(gtif, GTRasterTypeGeoKey, &rasterType, 0, 1), 1);
    EXPECT_EQ(rasterType, RasterPixelIsPoint);
    EXPECT_EQ(GTIFKeyGet(gtif, GTModelTypeGeoKey, &model, 0, 1), 1);
    EXPECT_EQ(model, ModelTypeProjected);
    EXPECT_EQ(GTIFKeyGet(gtif, ProjLinearUnitsGeoKey, &units, 0, 1), 1);
    EXPECT_EQ(units, Linear_Meter);

    std::vector<std::vector<float>> rows(height, std::vector<float>(width));
    for (uint32_t r = 0; r < height; ++r) ASSERT_EQ(TIFFReadScanline(tif, rows[r].data(), r, 0), 1);

    // World points to raster points through libgeotiff's own transform, and
    // the height found there; (130, 210) is off the map's middle, where a
    // flipped row order would read another sample.
    for (auto [x, y] : {std::pair{130.0, 210.0}, std::pair{100.0, 230.0}, std::pair{140.0, 200.0},
                        std::pair{110.0, 220.0}}) {
        double i = x, j = y;
        ASSERT_TRUE(GTIFPCSToImage(gtif, &i, &j));
        int column = static_cast<int>(i + 0.5), row = static_cast<int>(j + 0.5);
        EXPECT_NEAR(i, column, 1e-9);
        EXPECT_NEAR(j, row, 1e-9);
        ASSERT_GE(column, 0);
        ASSERT_LT(column, 5);
        ASSERT_GE(row, 0);
        ASSERT_LT(row, 4);
        EXPECT_EQ(rows[static_cast<size_t>(row)][static_cast<size_t>(column)], map.MetresAt(x, y))
            << x << ", " << y;
    }
    GTIFFree(gtif);
    XTIFFClose(tif);
}

TEST(GisFiles, GeoTiffWriteFailureNamesTheFileAndLeavesNothing) {
    hxtest::ScratchFolder folder("hx_gis");
    AsymmetricMap map;
    auto files = host::output::PictureFileNames(folder.Path() + "/missing", "map");
    host::output::PictureRequest request;
    request.formats = host::output::FormatGeoTiff;
    std::vector<std::string> written;
    std::string error;
    EXPECT_FALSE(host::output::WritePictures(files, map.view, request, written, error));
    EXPECT_NE(error.find(files.geotiff), std::string::npos) << error;
    EXPECT_TRUE(written.empty());
}

#else

TEST(GisFiles, ThisBuildRefusesGeoTiffByName) {
    unsigned formats = 0;
    std::string error;
    EXPECT_FALSE(host::output::ParseFormats("geotiff", formats, error));
    EXPECT_NE(error.find("without libgeotiff"), std::string::npos) << error;
}

#endif
