// libgeotiff, loaded the first time the host writes or reads a GeoTIFF
// rather than when the program starts. Its shared library needs a
// projection library and, through that, a network, security and database
// stack: some forty libraries that the system's loader would map and
// relocate at every start of the program, most of its start-up time.
// Loaded here, they cost nothing to the processes that write no GeoTIFF
// (the version, list and validate commands and the validator's children,
// runs of other formats); a run that writes one loads them on the
// GeoTIFF's own thread, beside the other files, at about the cost the
// start would have had. libtiff is linked as usual; only libgeotiff's few
// functions are looked up here, by the library's file name (its soname,
// found when the build is configured).
#pragma once

#if HX_HAVE_GEOTIFF

#include <geotiff/geotiff.h>
#include <geotiff/xtiffio.h>

#include <string>

namespace host::output {

// The libgeotiff functions the host calls.
struct GeoTiffFunctions {
    decltype(&::XTIFFOpen) xtiffOpen;
    decltype(&::XTIFFClientOpen) xtiffClientOpen;
    decltype(&::XTIFFClose) xtiffClose;
    decltype(&::GTIFNew) gtifNew;
    decltype(&::GTIFKeySet) gtifKeySet;
    decltype(&::GTIFWriteKeys) gtifWriteKeys;
    decltype(&::GTIFFree) gtifFree;
};

// The functions, the library loaded on the first call (once in the process,
// whichever thread asks first; it stays loaded). Null when it cannot be
// loaded, with `error` saying so with the system loader's reason;
// every later call gives the same answer.
const GeoTiffFunctions* GeoTiffLibrary(std::string& error);

}  // namespace host::output

#endif
