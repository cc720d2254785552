#include "host/output/Pictures.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "contract/HXPacket.h"
#include "host/output/AtomicFile.h"
#include "host/output/Formats.h"
#include "host/output/GeoTiff.h"
#include "host/output/Relief.h"

namespace host::output {

namespace {

bool CheckView(const HeightView& view, const std::string& path, std::string& error) {
    if (view.width <= 0 || view.height <= 0 || !view.samples || view.stride < view.width) {
        error = path + ": the heightfield has no samples to write";
        return false;
    }
    return true;
}

// libpng reports errors through longjmp; the message is kept for the caller.
struct PngErrorState {
    std::jmp_buf jump;
    char message[256];
    std::FILE* file = nullptr;
    int writeError = 0;  // errno of the first failed write
};

void PngError(png_structp png, png_const_charp text) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof(state->message), "%s", text ? text : "PNG error");
    std::longjmp(state->jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// libpng's own writer reports a failed write as "Write Error" alone: this
// one keeps the system's reason (no space left, ...).
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    if (std::fwrite(data, 1, length, state->file) != length) {
        state->writeError = errno ? errno : EIO;
        std::snprintf(state->message, sizeof(state->message), "write failed (%s)",
                      std::strerror(state->writeError));
        std::longjmp(state->jump, 1);
    }
}

void PngFlush(png_structp png) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    if (std::fflush(state->file) != 0) {
        state->writeError = errno ? errno : EIO;
        std::snprintf(state->message, sizeof(state->message), "write failed (%s)",
                      std::strerror(state->writeError));
        std::longjmp(state->jump, 1);
    }
}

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
    state.file = file;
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
    png_set_write_fn(png, &state, PngWrite, PngFlush);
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
        const float* row = view.NorthUpRow(y);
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

// Heights times `heightScale` (metres), north-up.
bool EncodeRaw(AtomicFile& file, const HeightView& view, float heightScale) {
    std::vector<unsigned char> row(static_cast<size_t>(view.width) * 4);
    for (int32_t y = 0; y < view.height; ++y) {
        const float* in = view.NorthUpRow(y);
        unsigned char* out = row.data();
        for (int32_t x = 0; x < view.width; ++x) {
            const float metres = in[x] * heightScale;
            uint32_t bits;
            std::memcpy(&bits, &metres, 4);
            *out++ = static_cast<unsigned char>(bits);
            *out++ = static_cast<unsigned char>(bits >> 8);
            *out++ = static_cast<unsigned char>(bits >> 16);
            *out++ = static_cast<unsigned char>(bits >> 24);
        }
        if (!file.Write(row.data(), row.size())) return false;
    }
    return true;
}

bool EncodeRelief(AtomicFile& file, const HeightView& view, const Georeference& where,
                  const ReliefOptions& options) {
    ReliefPixels pixels = ShadeRelief(view, where, options);
    std::string message;
    if (!EncodePng(file.Stream(), view.width, view.height, 8,
                   pixels.channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, pixels.bytes,
                   static_cast<size_t>(view.width) * static_cast<size_t>(pixels.channels), message)) {
        file.Fail(file.Target() + ": " + message);
        return false;
    }
    return true;
}

bool EncodeText(AtomicFile& file, const std::string& text) { return file.Write(text.data(), text.size()); }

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
    return WriteOne(path, view, error,
                    [](AtomicFile& file, const HeightView& v) { return EncodeRaw(file, v, 1.0f); });
}

bool WriteReliefPng(const std::string& path, const HeightView& view, const Georeference& where,
                    const ReliefOptions& relief, std::string& error) {
    return WriteOne(path, view, error, [&](AtomicFile& file, const HeightView& v) {
        return EncodeRelief(file, v, where, relief);
    });
}

PictureFiles PictureFileNames(const std::string& folder, const std::string& baseName) {
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    prefix += baseName;
    return {prefix + "-height16.png", prefix + "-height16.pgw", prefix + "-height.tif",
            prefix + "-height.f32",   prefix + "-height.hdr",   prefix + "-relief.png",
            prefix + "-relief.pgw"};
}

bool WritePictures(const PictureFiles& files, const HeightView& view, const PictureRequest& request,
                   std::vector<std::string>& written, std::string& error) {
    written.clear();
    if (!CheckView(view, files.gray16, error)) return false;
    Georeference where = request.where;
    where.width = view.width;
    where.height = view.height;
    const ReliefOptions defaults;
    const ReliefOptions& relief = request.relief ? *request.relief : defaults;
    const std::string worldFile = WorldFileText(where);

    // Each file is encoded into its temporary file; only when all are
    // complete do they replace older files.
    struct Step {
        unsigned format;
        const std::string* path;
        std::function<bool(AtomicFile&)> encode;
    };
    const Step steps[] = {
        {FormatHeight16, &files.gray16, [&](AtomicFile& f) { return EncodeGray16(f, view); }},
        {FormatHeight16, &files.gray16World, [&](AtomicFile& f) { return EncodeText(f, worldFile); }},
        {FormatGeoTiff, &files.geotiff, [&](AtomicFile& f) { return EncodeGeoTiff(f, view, where); }},
        {FormatRaw, &files.raw, [&](AtomicFile& f) { return EncodeRaw(f, view, where.heightScale); }},
        {FormatRaw, &files.rawHeader,
         [&](AtomicFile& f) {
             return EncodeText(f, EnviHeaderText(where, "heights in metres, north-up, from " + files.raw));
         }},
        {FormatRelief, &files.relief, [&](AtomicFile& f) { return EncodeRelief(f, view, where, relief); }},
        {FormatRelief, &files.reliefWorld, [&](AtomicFile& f) { return EncodeText(f, worldFile); }},
    };
    std::vector<std::unique_ptr<AtomicFile>> open;
    std::vector<const std::string*> paths;
    bool ok = true;
    for (const Step& step : steps) {
        if (!(request.formats & step.format)) continue;
        open.push_back(std::make_unique<AtomicFile>());
        paths.push_back(step.path);
        AtomicFile& file = *open.back();
        if (!file.Open(*step.path) || !step.encode(file)) {
            ok = false;
            break;
        }
    }
    for (size_t i = 0; ok && i < open.size(); ++i) {
        if (!open[i]->Commit()) ok = false;
        else written.push_back(*paths[i]);
    }
    if (!ok) {
        for (const auto& f : open)
            if (!f->Error().empty()) {
                error = f->Error();
                break;
            }
        if (error.empty()) error = files.gray16 + ": cannot write the pictures";
    }
    return ok;
}

}  // namespace host::output
