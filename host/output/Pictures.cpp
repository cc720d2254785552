#include "host/output/Pictures.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "contract/HXPacket.h"
#include "host/output/AtomicFile.h"

namespace host::files {

namespace {

bool CheckView(const HeightView& view, const std::string& path, std::string& error) {
    if (view.width <= 0 || view.height <= 0 || !view.samples || view.stride < view.width) {
        error = path + ": the heightfield has no samples to write";
        return false;
    }
    return true;
}

float At(const HeightView& view, int32_t x, int32_t y) {
    x = std::clamp(x, 0, view.width - 1);
    y = std::clamp(y, 0, view.height - 1);
    return view.samples[static_cast<size_t>(y) * static_cast<size_t>(view.stride) +
                        static_cast<size_t>(x)];
}

// libpng reports errors through longjmp; the message is kept for the caller.
struct PngErrorState {
    std::jmp_buf jump;
    char message[256];
};

void PngError(png_structp png, png_const_charp text) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof(state->message), "%s", text ? text : "PNG error");
    std::longjmp(state->jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Writes rows of `rowBytes` bytes each (already in PNG byte order) as a PNG
// of the given colour type and bit depth. Everything that needs a destructor
// lives outside the setjmp scope.
bool EncodePng(std::FILE* file, int32_t width, int32_t height, int bitDepth, int colorType,
               const std::vector<unsigned char>& pixels, size_t rowBytes, std::string& message) {
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        rows[static_cast<size_t>(y)] =
            const_cast<png_bytep>(pixels.data() + static_cast<size_t>(y) * rowBytes);

    PngErrorState state;
    state.message[0] = '\0';
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
    if (!png) {
        message = "cannot start the PNG encoder";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        message = "cannot start the PNG encoder";
        return false;
    }
    if (setjmp(state.jump)) {
        png_destroy_write_struct(&png, &info);
        message = state.message;
        return false;
    }
    png_init_io(png, file);
    // Fast filtering and moderate compression: big maps are written often.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_strategy(png, Z_RLE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool EncodeGray16(AtomicFile& file, const HeightView& view) {
    size_t rowBytes = static_cast<size_t>(view.width) * 2;
    std::vector<unsigned char> pixels(rowBytes * static_cast<size_t>(view.height));
    unsigned char* out = pixels.data();
    for (int32_t y = 0; y < view.height; ++y) {
        const float* row = view.samples + static_cast<size_t>(y) * static_cast<size_t>(view.stride);
        for (int32_t x = 0; x < view.width; ++x) {
            uint16_t g = HeightToGray16(row[x]);
            *out++ = static_cast<unsigned char>(g >> 8);  // PNG samples are big-endian
            *out++ = static_cast<unsigned char>(g & 0xFF);
        }
    }
    std::string message;
    if (!EncodePng(file.Stream(), view.width, view.height, 16, PNG_COLOR_TYPE_GRAY, pixels,
                   rowBytes, message)) {
        file.Fail(file.Target() + ": " + message);
        return false;
    }
    return true;
}

bool EncodeRaw(AtomicFile& file, const HeightView& view) {
    std::vector<unsigned char> row(static_cast<size_t>(view.width) * 4);
    for (int32_t y = 0; y < view.height; ++y) {
        const float* in = view.samples + static_cast<size_t>(y) * static_cast<size_t>(view.stride);
        unsigned char* out = row.data();
        for (int32_t x = 0; x < view.width; ++x) {
            uint32_t bits;
            std::memcpy(&bits, &in[x], 4);
            *out++ = static_cast<unsigned char>(bits);
            *out++ = static_cast<unsigned char>(bits >> 8);
            *out++ = static_cast<unsigned char>(bits >> 16);
            *out++ = static_cast<unsigned char>(bits >> 24);
        }
        if (!file.Write(row.data(), row.size())) return false;
    }
    return true;
}

// Colour ramp by normalised height: water, shore, greens, brown hills, grey
// rock, snow.
struct Stop {
    float t;
    float r, g, b;
};
constexpr Stop kRamp[] = {
    {0.00f, 34, 66, 104},   {0.10f, 58, 104, 140},  {0.14f, 104, 146, 160},
    {0.17f, 206, 194, 150}, {0.22f, 124, 160, 84},  {0.45f, 70, 118, 60},
    {0.68f, 140, 122, 84},  {0.86f, 156, 146, 136}, {0.95f, 226, 226, 228},
    {1.00f, 248, 248, 250},
};

void RampColour(float t, float& r, float& g, float& b) {
    t = std::clamp(t, 0.0f, 1.0f);
    const Stop* lo = &kRamp[0];
    const Stop* hi = &kRamp[0];
    for (const Stop& stop : kRamp) {
        hi = &stop;
        if (stop.t >= t) break;
        lo = &stop;
    }
    float span = hi->t - lo->t;
    float f = span > 0.0f ? (t - lo->t) / span : 0.0f;
    r = lo->r + (hi->r - lo->r) * f;
    g = lo->g + (hi->g - lo->g) * f;
    b = lo->b + (hi->b - lo->b) * f;
}

bool EncodeRelief(AtomicFile& file, const HeightView& view) {
    const int32_t w = view.width;
    const int32_t h = view.height;

    // The map's own height range, so that faint maps still show colour.
    float lo = INFINITY;
    float hi = -INFINITY;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            float v = At(view, x, y);
            if (std::isfinite(v)) {
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        }
    bool flat = !(hi - lo > 1e-9f);

    // Vertical exaggeration chosen from the map itself: the steepest tenth
    // of the slopes (in height per sample) are shown at about 35 degrees, so
    // both gentle and rough maps get readable shading.
    std::vector<float> slopes;
    int32_t step = std::max(1, static_cast<int32_t>(std::sqrt(static_cast<double>(w) * h / 65536.0)));
    for (int32_t y = 0; y < h; y += step)
        for (int32_t x = 0; x < w; x += step) {
            float dx = (At(view, x + 1, y) - At(view, x - 1, y)) * 0.5f;
            float dy = (At(view, x, y + 1) - At(view, x, y - 1)) * 0.5f;
            float s = std::sqrt(dx * dx + dy * dy);
            if (std::isfinite(s) && s > 0.0f) slopes.push_back(s);
        }
    float zScale = 1.0f;
    if (!slopes.empty()) {
        size_t k = slopes.size() * 9 / 10;
        std::nth_element(slopes.begin(), slopes.begin() + static_cast<std::ptrdiff_t>(k), slopes.end());
        float p90 = slopes[k];
        if (p90 > 0.0f) zScale = 0.7f / p90;
    }

    // The colour ramp, looked up per sample.
    constexpr int kSteps = 1024;
    std::vector<float> ramp(3 * (kSteps + 1));
    for (int i = 0; i <= kSteps; ++i)
        RampColour(static_cast<float>(i) / kSteps, ramp[3 * i], ramp[3 * i + 1], ramp[3 * i + 2]);
    const float toStep = flat ? 0.0f : kSteps / (hi - lo);

    // Light from the north-west (top left), 45 degrees above the horizon.
    const float lx = -0.5f, ly = -0.5f, lz = 0.70710678f;
    const float half = 0.5f * zScale;
    size_t rowBytes = static_cast<size_t>(w) * 3;
    std::vector<unsigned char> pixels(rowBytes * static_cast<size_t>(h));
    unsigned char* out = pixels.data();
    const size_t stride = static_cast<size_t>(view.stride);
    for (int32_t y = 0; y < h; ++y) {
        const float* row = view.samples + static_cast<size_t>(y) * stride;
        const float* above = view.samples + static_cast<size_t>(std::max(y - 1, 0)) * stride;
        const float* below = view.samples + static_cast<size_t>(std::min(y + 1, h - 1)) * stride;
        for (int32_t x = 0; x < w; ++x) {
            int32_t left = x > 0 ? x - 1 : 0;
            int32_t right = x + 1 < w ? x + 1 : w - 1;
            float v = row[x];
            int step = kSteps / 2;
            if (!flat) {
                float f = std::isfinite(v) ? (v - lo) * toStep + 0.5f : 0.0f;
                step = f <= 0.0f ? 0 : f >= kSteps ? kSteps : static_cast<int>(f);
            }
            float dx = (row[right] - row[left]) * half;
            float dy = (below[x] - above[x]) * half;
            if (!std::isfinite(dx)) dx = 0.0f;
            if (!std::isfinite(dy)) dy = 0.0f;
            // Surface normal (-dx, -dy, 1), normalised.
            float inv = 1.0f / std::sqrt(dx * dx + dy * dy + 1.0f);
            float lambert = (-dx * lx - dy * ly + lz) * inv;
            // Flat ground keeps its colour; slopes towards the light get
            // brighter, slopes away darker, never black.
            float shade = 0.4f + 0.6f * std::clamp(lambert / lz, 0.0f, 1.4f);
            const float* c = &ramp[3 * static_cast<size_t>(step)];
            for (int k = 0; k < 3; ++k)
                *out++ = static_cast<unsigned char>(std::min(c[k] * shade, 255.0f) + 0.5f);
        }
    }
    std::string message;
    if (!EncodePng(file.Stream(), w, h, 8, PNG_COLOR_TYPE_RGB, pixels, rowBytes, message)) {
        file.Fail(file.Target() + ": " + message);
        return false;
    }
    return true;
}

template <typename Encode>
bool WriteOne(const std::string& path, const HeightView& view, std::string& error, Encode encode) {
    if (!CheckView(view, path, error)) return false;
    AtomicFile file;
    if (!file.Open(path) || !encode(file, view) || !file.Commit()) {
        error = file.Error();
        return false;
    }
    return true;
}

}  // namespace

uint16_t HeightToGray16(float height) {
    if (!(height > 0.0f)) return 0;  // also NaN
    if (height >= 1.0f) return 65535;
    return static_cast<uint16_t>(height * 65535.0f + 0.5f);
}

bool ViewOfPacket(HXPacket* packet, HeightView& view, std::string& error) {
    if (!packet) {
        error = "no result";
        return false;
    }
    if (packet->GetType() != PacketHeightfield) {
        error = "the result is not a heightfield (packet type " + std::to_string(packet->GetType()) + ")";
        return false;
    }
    HeightfieldPayload* field = packet->Heightfield();
    if (field->width <= 0 || field->height <= 0 || !field->samples) {
        error = "the heightfield is empty (" + std::to_string(field->width) + " x " +
                std::to_string(field->height) + ")";
        return false;
    }
    view.width = field->width;
    view.height = field->height;
    view.stride = field->rowStride ? *field->rowStride : field->width;
    view.samples = field->samples;
    if (view.stride < view.width) view.stride = view.width;
    // Heights that are not numbers (arithmetic that left the finite range)
    // make no picture: the run that made them has failed.
    size_t bad = 0;
    int32_t badRow = 0, badColumn = 0;
    for (int32_t y = 0; y < view.height; ++y) {
        const float* row = view.samples + static_cast<size_t>(y) * static_cast<size_t>(view.stride);
        for (int32_t x = 0; x < view.width; ++x)
            if (!std::isfinite(row[x]) && bad++ == 0) {
                badRow = y;
                badColumn = x;
            }
    }
    if (bad != 0) {
        error = std::to_string(bad) + " of its " +
                std::to_string(static_cast<size_t>(view.width) * static_cast<size_t>(view.height)) +
                " heights are not finite numbers (the first at row " + std::to_string(badRow) +
                ", column " + std::to_string(badColumn) + ")";
        return false;
    }
    return true;
}

bool WriteGray16Png(const std::string& path, const HeightView& view, std::string& error) {
    return WriteOne(path, view, error, EncodeGray16);
}

bool WriteRawFloat32(const std::string& path, const HeightView& view, std::string& error) {
    return WriteOne(path, view, error, EncodeRaw);
}

bool WriteReliefPng(const std::string& path, const HeightView& view, std::string& error) {
    return WriteOne(path, view, error, EncodeRelief);
}

PictureFiles PictureFileNames(const std::string& folder, const std::string& baseName) {
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    prefix += baseName;
    return {prefix + "-height16.png", prefix + "-height.f32", prefix + "-relief.png"};
}

bool WritePictures(const PictureFiles& files, const HeightView& view, std::string& error) {
    if (!CheckView(view, files.gray16, error)) return false;
    // All three are complete before any of them replaces an older file.
    AtomicFile gray, raw, relief;
    bool ok = gray.Open(files.gray16) && EncodeGray16(gray, view) &&   //
              raw.Open(files.raw) && EncodeRaw(raw, view) &&           //
              relief.Open(files.relief) && EncodeRelief(relief, view) &&  //
              gray.Commit() && raw.Commit() && relief.Commit();
    if (!ok) {
        for (AtomicFile* f : {&gray, &raw, &relief})
            if (!f->Error().empty()) {
                error = f->Error();
                break;
            }
        if (error.empty()) error = files.gray16 + ": cannot write the pictures";
    }
    return ok;
}

}  // namespace host::files
