#include "host/output/GeoTiff.h"

#include "host/output/AtomicFile.h"
#include "host/output/GeoTiffLibrary.h"
#include "host/output/HeightRows.h"

#if HX_HAVE_GEOTIFF

#include <geotiff/geovalues.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace host::output {

namespace {

// libtiff talks to the atomic file through these. Every strip is handed to
// libtiff as one placeholder buffer whose bytes never go out: the strips it
// appends one after the other are only noted, and when libtiff writes
// anything else or seeks elsewhere, their rows go to the file at once,
// straight from the heights (HeightRows.h). No strip is copied together,
// and a few large writes take the place of one per strip.
struct Sink {
    AtomicFile* file;
    const HeightView* view;
    float scale;
    const void* placeholder = nullptr;
    int32_t first = 0, end = 0;  // the file rows of the strip libtiff writes next
    // Strips noted but not yet written: file rows [pendingFirst, pendingEnd),
    // pendingBytes of them, to go where the file now ends (pendingAt).
    int32_t pendingFirst = 0, pendingEnd = 0;
    uint64_t pendingAt = 0, pendingBytes = 0;
    bool failed = false;  // a write failed; the file holds the reason
};

bool WritePending(Sink& sink) {
    if (sink.pendingBytes == 0) return !sink.failed;
    if (!WriteHeightRows(*sink.file, *sink.view, sink.scale, sink.pendingFirst, sink.pendingEnd, FloatBytes::Native))
        sink.failed = true;
    sink.pendingBytes = 0;
    return !sink.failed;
}

toff_t SeekStream(std::FILE* stream, toff_t offset, int whence) {
#if defined(_WIN32)
    if (_fseeki64(stream, static_cast<long long>(offset), whence) != 0) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(_ftelli64(stream));
#else
    if (fseeko(stream, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
    return static_cast<toff_t>(ftello(stream));
#endif
}

tmsize_t ReadNothing(thandle_t, void*, tmsize_t) { return 0; }

tmsize_t WriteBytes(thandle_t handle, void* data, tmsize_t size) {
    Sink& sink = *static_cast<Sink*>(handle);
    if (data != sink.placeholder) {
        if (!WritePending(sink)) return 0;
        if (!sink.file->Write(data, static_cast<size_t>(size))) sink.failed = true;
        return sink.failed ? 0 : size;
    }
    if (sink.pendingBytes == 0 || sink.first != sink.pendingEnd) {
        if (!WritePending(sink)) return 0;
        const toff_t here = SeekStream(sink.file->Stream(), 0, SEEK_CUR);
        if (here == static_cast<toff_t>(-1)) return 0;
        sink.pendingAt = here;
        sink.pendingFirst = sink.first;
    }
    sink.pendingEnd = sink.end;
    sink.pendingBytes += static_cast<uint64_t>(size);
    return size;
}

// Where the noted strips end is where libtiff puts the next one.
toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    Sink& sink = *static_cast<Sink*>(handle);
    if (sink.pendingBytes != 0 && offset == 0 && whence == SEEK_END) return sink.pendingAt + sink.pendingBytes;
    if (!WritePending(sink)) return static_cast<toff_t>(-1);
    return SeekStream(sink.file->Stream(), offset, whence);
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

bool Encode(const GeoTiffFunctions& geotiff, TIFF* tif, Sink& sink, const HeightView& view, const Georeference& where) {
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

    GTIF* gtif = geotiff.gtifNew(tif);
    if (!gtif) return false;
    geotiff.gtifKeySet(gtif, GTModelTypeGeoKey, TYPE_SHORT, 1, ModelTypeProjected);
    geotiff.gtifKeySet(gtif, GTRasterTypeGeoKey, TYPE_SHORT, 1, RasterPixelIsPoint);
    geotiff.gtifKeySet(gtif, GTCitationGeoKey, TYPE_ASCII, 0, "local projected system, metres");
    geotiff.gtifKeySet(gtif, ProjectedCSTypeGeoKey, TYPE_SHORT, 1, KvUserDefined);
    geotiff.gtifKeySet(gtif, ProjLinearUnitsGeoKey, TYPE_SHORT, 1, Linear_Meter);
    geotiff.gtifKeySet(gtif, VerticalUnitsGeoKey, TYPE_SHORT, 1, Linear_Meter);
    bool ok = geotiff.gtifWriteKeys(gtif) != 0;
    geotiff.gtifFree(gtif);
    if (!ok) return false;

    // Each strip in metres, north-up, as it is: the file is in the
    // machine's own byte order and uncompressed. The strips follow one
    // another, so their room is taken at once.
    std::vector<float> placeholder(static_cast<size_t>(w) * rowsPerStrip);
    sink.placeholder = placeholder.data();
    sink.file->Reserve(static_cast<uint64_t>(w) * h * 4);
    for (uint32_t first = 0, index = 0; first < h && !sink.failed; first += rowsPerStrip, ++index) {
        const uint32_t rows = std::min(rowsPerStrip, h - first);
        sink.first = static_cast<int32_t>(first);
        sink.end = static_cast<int32_t>(first + rows);
        const tmsize_t bytes = static_cast<tmsize_t>(rows) * static_cast<tmsize_t>(w) * 4;
        if (TIFFWriteRawStrip(tif, index, placeholder.data(), bytes) != bytes) return false;
    }
    return !sink.failed;
}

}  // namespace

bool GeoTiffAvailable() { return true; }

bool EncodeGeoTiff(AtomicFile& file, const HeightView& view, const Georeference& where) {
    std::string unavailable;
    const GeoTiffFunctions* geotiff = GeoTiffLibrary(unavailable);
    if (!geotiff) {
        file.Fail(file.Target() + ": cannot write the GeoTIFF (" + unavailable + ")");
        return false;
    }
    std::lock_guard<std::mutex> lock(gTiffLock);
    gTiffMessage[0] = '\0';
    TIFFErrorHandlerExt oldExt = TIFFSetErrorHandlerExt(nullptr);
    TIFFErrorHandler old = TIFFSetErrorHandler(KeepMessage);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    Sink sink{&file, &view, where.heightScale};
    bool ok = false;
    // "w8" would be BigTIFF; a classic TIFF holds up to 4 GiB, more than the
    // largest heightfield the host builds.
    TIFF* tif = geotiff->xtiffClientOpen(file.Target().c_str(), "w", &sink, ReadNothing, WriteBytes, Seek,
                                         CloseNothing, Size, MapNothing, UnmapNothing);
    if (tif) {
        ok = Encode(*geotiff, tif, sink, view, where);
        TIFFFlush(tif);
        geotiff->xtiffClose(tif);
        if (!WritePending(sink)) ok = false;
    }
    TIFFSetErrorHandler(old);
    TIFFSetErrorHandlerExt(oldExt);
    TIFFSetWarningHandler(oldWarning);
    // A failed write has recorded its reason already.
    if (!ok && !sink.failed)
        file.Fail(file.Target() + ": cannot write the GeoTIFF (" +
                  (gTiffMessage[0] ? std::string(gTiffMessage) : std::string("the TIFF encoder failed")) + ")");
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
