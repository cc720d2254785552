// Decoding a PNG with libpng, for tests and benchmarks that check what an
// encoder wrote: the image's size, depth, channels and rows as stored.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace hxtest {

struct DecodedPng {
    int32_t width = 0, height = 0;
    int bitDepth = 0, channels = 0;
    std::vector<unsigned char> bytes;  // the rows one after the other, as stored
    size_t RowBytes() const { return static_cast<size_t>(width) * channels * (bitDepth / 8); }
};

// Reads the whole file, its end and check values included; false when
// libpng refuses it.
inline bool DecodePng(std::FILE* file, DecodedPng& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out.width = static_cast<int32_t>(png_get_image_width(png, info));
    out.height = static_cast<int32_t>(png_get_image_height(png, info));
    out.bitDepth = png_get_bit_depth(png, info);
    out.channels = png_get_channels(png, info);
    out.bytes.resize(out.RowBytes() * static_cast<size_t>(out.height));
    for (int32_t y = 0; y < out.height; ++y)
        png_read_row(png, out.bytes.data() + static_cast<size_t>(y) * out.RowBytes(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace hxtest
