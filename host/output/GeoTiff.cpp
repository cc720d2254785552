#include "host/output/GeoTiff.h"

#include "host/output/AtomicFile.h"

#if HX_HAVE_GEOTIFF

#include <geotiff/geotiff.h>
#include <geotiff/geovalues.h>
#include <geotiff/xtiffio.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace host::output {

namespace {

// libtiff talks to the atomic file's stream through these; a failed write
// keeps the system's reason.
struct Sink {
    std::FILE* stream;
    int error = 0;
};

tmsize_t ReadNothing(thandle_t, void*, tmsize_t) { return 0; }

tmsize_t WriteBytes(thandle_t handle, void* data, tmsize_t size) {
    auto* sink = static_cast<Sink*>(handle);
    size_t written = std::fwrite(data, 1, static_cast<size_t>(size), sink->stream);
    if (written != static_cast<size_t>(size) && sink->error == 0) sink->error = errno ? errno : EIO;
    return static_cast<tmsize_t>(written);
}

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    auto* sink = static_cast<Sink*>(handle);
#if defined(_WIN32)
    if (_fseeki64(sink->stream, static_cast<long long>(offset), whence) != 0) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(_ftelli64(sink->stream));
#else
    if (fseeko(sink->stream, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(ftello(sink->stream));
#endif
}

int CloseNothing(thandle_t) { return 0; }  // the atomic file closes the stream

toff_t Size(thandle_t handle) {
    toff_t here = Seek(handle, 0, SEEK_CUR);
    toff_t end = Seek(handle, 0, SEEK_END);
    Seek(handle, here, SEEK_SET);
    return end;
}

int MapNothing(thandle_t, void**, toff_t*) { return 0; }
void UnmapNothing(thandle_t, void*, toff_t) {}

// libtiff reports errors through one process-wide handler: the last message
// of the write in progress is kept for the caller.
std::mutex gTiffLock;
char gTiffMessage[256];

void KeepMessage(const char* module, const char* format, va_list args) {
    char text[200];
    std::vsnprintf(text, sizeof text, format, args);
    std::snprintf(gTiffMessage, sizeof gTiffMessage, "%s%s%s", module ? module : "", module ? ": " : "", text);
}

bool Encode(TIFF* tif, Sink& sink, const HeightView& view, const Georeference& where) {
    const uint32_t w = static_cast<uint32_t>(view.width);
    const uint32_t h = static_cast<uint32_t>(view.height);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // Strips of about 256 KiB: few enough writes that each is a large one,
    // small enough for any reader.
    const uint32_t rowsPerStrip = std::max<uint32_t>(1, std::min<uint32_t>(h, (256u << 10) / (4u * w)));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);

    // The first sample (raster point 0, 0) is the north-west corner of the
    // section; samples are spaced extent / (n - 1).
    double tiepoint[6] = {0.0, 0.0, 0.0, where.x0, where.y1, 0.0};
    double scale[3] = {where.SpacingX(), where.SpacingY(), 0.0};
    TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tiepoint);
    TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale);

    GTIF* gtif = GTIFNew(tif);
    if (!gtif) return false;
    GTIFKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected);
    GTIFKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsPoint);
    GTIFKeySet(gtif, GTCitationGeoKey, TYPE_ASCII, 0, "local projected system, metres");
    GTIFKeySet(gtif, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, KvUserDefined);
    GTIFKeySet(gtif, ProjLinearUnitsGeoKey, TYPE_SHORT, 1, Linear_Meter);
    GTIFKeySet(gtif, VerticalUnitsGeoKey, TYPE_SHORT, 1, Linear_Meter);
    bool ok = GTIFWriteKeys(gtif) != 0;
    GTIFFree(gtif);
    if (!ok) return false;

    // Each strip in metres, north-up, written as it is: the file is in the
    // machine's own byte order and uncompressed.
    std::vector<float> strip(static_cast<size_t>(w) * rowsPerStrip);
    for (uint32_t first = 0, index = 0; first < h && sink.error == 0; first += rowsPerStrip, ++index) {
        const uint32_t rows = std::min(rowsPerStrip, h - first);
        for (uint32_t r = 0; r < rows; ++r) {
            const float* in = view.NorthUpRow(static_cast<int32_t>(first + r));
            float* out = strip.data() + static_cast<size_t>(r) * w;
            for (uint32_t c = 0; c < w; ++c) out[c] = in[c] * where.heightScale;
        }
        const tmsize_t bytes = static_cast<tmsize_t>(rows) * static_cast<tmsize_t>(w) * 4;
        if (TIFFWriteRawStrip(tif, index, strip.data(), bytes) != bytes) return false;
    }
    return sink.error == 0;
}

}  // namespace

bool GeoTiffAvailable() { return true; }

bool EncodeGeoTiff(AtomicFile& file, const HeightView& view, const Georeference& where) {
    std::lock_guard<std::mutex> lock(gTiffLock);
    gTiffMessage[0] = '\0';
    TIFFErrorHandlerExt oldExt = TIFFSetErrorHandlerExt(nullptr);
    TIFFErrorHandler old = TIFFSetErrorHandler(KeepMessage);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    Sink sink{file.Stream()};
    bool ok = false;
    // "w8" would be BigTIFF; a classic TIFF holds up to 4 GiB, more than the
    // largest heightfield the host builds.
    TIFF* tif = XTIFFClientOpen(file.Target().c_str(), "w", &sink, ReadNothing, WriteBytes, Seek,
                                CloseNothing, Size, MapNothing, UnmapNothing);
    if (tif) {
        ok = Encode(tif, sink, view, where);
        TIFFFlush(tif);
        if (sink.error != 0) ok = false;
        XTIFFClose(tif);
        if (sink.error != 0) ok = false;
    }
    TIFFSetErrorHandler(old);
    TIFFSetErrorHandlerExt(oldExt);
    TIFFSetWarningHandler(oldWarning);
    if (!ok) {
        std::string reason = sink.error != 0 ? std::strerror(sink.error)
                             : gTiffMessage[0] ? gTiffMessage
                                               : "the TIFF encoder failed";
        file.Fail(file.Target() + ": cannot write the GeoTIFF (" + reason + ")");
    }
    return ok;
}

}  // namespace host::output

#else

namespace host::output {

bool GeoTiffAvailable() { return false; }

bool EncodeGeoTiff(AtomicFile& file, const HeightView&, const Georeference&) {
    file.Fail(file.Target() + ": this build of the host writes no GeoTIFF (built without libgeotiff)");
    return false;
}

}  // namespace host::output

#endif
