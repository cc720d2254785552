// The files the host writes for a heightfield: a 16-bit grayscale PNG of
// the heights, a 32-bit float GeoTIFF, the raw heights as little-endian
// float32 with an ENVI header, and a shaded relief for people to look at,
// with world files beside the PNGs. Every file is north-up: its first row
// holds the heightfield's last row (the largest y). Every file is written to
// a temporary file beside its target and renamed into place, so a failure
// never leaves a half-written picture behind.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/output/Georeference.h"

class HXPacket;

namespace host::output {

struct ReliefOptions;

// A read-only view of a heightfield's samples: sample (row r, column c) is
// samples[r * stride + c].
struct HeightView {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    const float* samples = nullptr;
    // The lowest and highest height, once ViewOfPacket's scan has found
    // them (every height of a view it accepts is finite); until then lo > hi.
    float lo = INFINITY;
    float hi = -INFINITY;
    // Every height is a finite number: ViewOfPacket's scan found no other.
    bool finite = false;
    bool Ranged() const { return lo <= hi; }

    // Row `fileRow` of a north-up file: heightfield row height - 1 - fileRow.
    const float* NorthUpRow(int32_t fileRow) const {
        return samples + static_cast<size_t>(height - 1 - fileRow) * static_cast<size_t>(stride);
    }
};

// The view of a heightfield packet (type 4). False when the packet is null,
// of another type, has no samples or holds a height that is not finite.
// `scanned`, when given, is a view of the same packet taken before, whose
// samples have not changed since (though they may lie elsewhere now, paged
// out and in again): its range is taken instead of scanning them again.
bool ViewOfPacket(HXPacket* packet, HeightView& view, std::string& error, const HeightView* scanned = nullptr);

// Heights in [0, 1] map to 0..65535, rounded to nearest (halves up);
// heights outside are clamped and NaN becomes 0. The product is formed in
// double, where a float times 65535 (24 + 16 bits) and the added half are
// exact, so the rounding is exact; in single precision the product itself
// rounds and puts some samples one above the nearest value.
// Inline, so that the picture's row loop can convert several at once.
inline uint16_t HeightToGray16(float height) {
    if (!(height > 0.0f)) return 0;  // also NaN
    if (height >= 1.0f) return 65535;
    return static_cast<uint16_t>(static_cast<double>(height) * 65535.0 + 0.5);
}

// 16-bit grayscale PNG, one sample per pixel, north-up.
bool WriteGray16Png(const std::string& path, const HeightView& view, std::string& error);
// width * height float32 values, row after row from the north, little-endian,
// no header (the heights as they are; WritePictures scales them to metres).
bool WriteRawFloat32(const std::string& path, const HeightView& view, std::string& error);
// The shaded relief (Relief.h): 8-bit RGB over the colour ramp, or 8-bit grey.
bool WriteReliefPng(const std::string& path, const HeightView& view, const Georeference& where,
                    const ReliefOptions& relief, std::string& error);

// The files of one heightfield, named after `baseName` inside `folder`.
struct PictureFiles {
    std::string gray16;       // BASE-height16.png
    std::string gray16World;  // BASE-height16.pgw
    std::string geotiff;      // BASE-height.tif
    std::string raw;          // BASE-height.f32
    std::string rawHeader;    // BASE-height.hdr
    std::string relief;       // BASE-relief.png
    std::string reliefWorld;  // BASE-relief.pgw
};
PictureFiles PictureFileNames(const std::string& folder, const std::string& baseName);
// The files of `files` that the formats `formats` (FormatBits) write, in
// the order WritePictures writes them.
std::vector<std::string> FilesOfFormats(const PictureFiles& files, unsigned formats);

// What one heightfield's files are to be.
struct PictureRequest {
    unsigned formats = 0;              // FormatBits (Formats.h)
    Georeference where;                // width and height are the view's
    const ReliefOptions* relief = nullptr;  // null: the default relief
    // Told, on the calling thread, how many rows of the PNG pictures are
    // written out of how many (may be empty).
    std::function<void(int64_t done, int64_t total)> progress;
};

// Writes the requested files; on success `written` lists them in writing
// order. All of them are complete before any replaces an older file.
bool WritePictures(const PictureFiles& files, const HeightView& view, const PictureRequest& request,
                   std::vector<std::string>& written, std::string& error);

}  // namespace host::output
