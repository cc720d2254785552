// The pictures the host writes for a heightfield: a 16-bit grayscale PNG of
// the heights, the raw heights as little-endian float32, and a shaded-relief
// colour PNG for people to look at. Every file is written to a temporary
// file beside its target and renamed into place, so a failure never leaves a
// half-written picture behind.
#pragma once

#include <cstdint>
#include <string>

class HXPacket;

namespace host::files {

// A read-only view of a heightfield's samples: sample (row r, column c) is
// samples[r * stride + c].
struct HeightView {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    const float* samples = nullptr;
};

// The view of a heightfield packet (type 4). False when the packet is null,
// of another type, or has no samples.
bool ViewOfPacket(HXPacket* packet, HeightView& view, std::string& error);

// Heights in [0, 1] map to 0..65535 (rounded to nearest); heights outside
// are clamped and NaN becomes 0.
uint16_t HeightToGray16(float height);

// 16-bit grayscale PNG, one sample per pixel, row 0 at the top.
bool WriteGray16Png(const std::string& path, const HeightView& view, std::string& error);
// width * height float32 values, row after row, little-endian, no header.
bool WriteRawFloat32(const std::string& path, const HeightView& view, std::string& error);
// 8-bit RGB PNG: colours by height (stretched over the map's own range),
// shaded by a light from the north-west.
bool WriteReliefPng(const std::string& path, const HeightView& view, std::string& error);

// The three files of one heightfield, named after `baseName` inside
// `folder`: BASE-height16.png, BASE-height.f32 and BASE-relief.png.
struct PictureFiles {
    std::string gray16;
    std::string raw;
    std::string relief;
};
PictureFiles PictureFileNames(const std::string& folder, const std::string& baseName);
bool WritePictures(const PictureFiles& files, const HeightView& view, std::string& error);

}  // namespace host::files
