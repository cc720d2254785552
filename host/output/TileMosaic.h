// Joining the files of a world built in tiles: a GDAL virtual raster
// (.vrt) that places each tile's file at its sample offset in the whole
// world, and the checks that a tile's file is the one that belongs there
// (its size and its georeferencing), so that a missing or foreign tile is
// named instead of showing up as a hole or a shifted patch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/output/Georeference.h"

namespace host::output {

struct MosaicPart {
    std::string file;          // relative to the mosaic's folder
    int32_t firstColumn = 0;   // the whole world's sample column of the part's west edge
    int32_t firstRow = 0;      // and row of its north edge (rows from the north)
    int32_t width = 0;
    int32_t height = 0;
};

// The virtual raster of float32 heights over the whole world: its
// geotransform that of the whole world's GeoTIFF as GDAL reads it (the
// corner half a sample out of the first sample, since samples are points),
// each part a source at its offset. Tiles share their edge samples, so
// neighbouring parts overlap by one row or column.
std::string MosaicVrtText(const Georeference& whole, const std::vector<MosaicPart>& parts);

// Whether the GeoTIFF at `path` is `where`'s: width x height float32
// samples whose first sample and spacing are those of `where`. False with
// the reason.
bool CheckTileGeoTiff(const std::string& path, const Georeference& where, std::string& problem);
// Whether the raw heights at `raw` and its ENVI header `header` are
// `where`'s: 4 bytes a sample, the header's size and map information.
bool CheckTileRaw(const std::string& raw, const std::string& header, const Georeference& where,
                  std::string& problem);

}  // namespace host::output
