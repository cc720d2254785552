// The heights as a 32-bit float GeoTIFF (libtiff and libgeotiff): north-up,
// heights in metres (samples times the height scale), each sample a point
// of the raster (RasterPixelIsPoint) placed on the world section, in a
// user-defined projected system measured in metres.
#pragma once

#include <string>

#include "host/output/Georeference.h"
#include "host/output/Pictures.h"

namespace host::output {

class AtomicFile;

// False in builds made without libgeotiff (HX_GEOTIFF off).
bool GeoTiffAvailable();

// Writes the GeoTIFF into the open `file`; false with the reason recorded
// in the file (AtomicFile::Fail) when libtiff reports an error.
bool EncodeGeoTiff(AtomicFile& file, const HeightView& view, const Georeference& where);

}  // namespace host::output
