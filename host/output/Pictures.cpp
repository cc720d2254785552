#include "host/output/Pictures.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "host/output/WideVectors.h"
#if HX_WIDE_VECTORS
#include <immintrin.h>
#endif

#include "contract/HXPacket.h"
#include "host/output/AtomicFile.h"
#include "host/output/Formats.h"
#include "host/output/GeoTiff.h"
#include "host/output/HeightRows.h"
#include "host/output/HeightScan.h"
#include "host/output/PngEncoder.h"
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

// A PNG through the host's encoder; a failure names the file.
bool EncodePng(AtomicFile& file, const PngImage& image, const std::function<void(int32_t rows)>& progress) {
    std::string message;
    if (!WritePng(file.Stream(), image, message, progress)) {
        file.Fail(file.Target() + ": " + message);
        return false;
    }
    return true;
}

#if HX_WIDE_VECTORS
// HeightToGray16 of eight heights in 32-bit lanes, as the 128-bit loop
// below does four.
HX_WIDE inline __m256i WideGray(const float* in) {
    const __m256 h = _mm256_loadu_ps(in);
    const __m256d scale = _mm256_set1_pd(65535.0), half = _mm256_set1_pd(0.5);
    const __m128i low =
        _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(h)), scale), half));
    const __m128i high =
        _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(h, 1)), scale), half));
    __m256i g = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    g = _mm256_and_si256(g, _mm256_castps_si256(_mm256_cmp_ps(h, _mm256_setzero_ps(), _CMP_GT_OQ)));
    const __m256i top = _mm256_castps_si256(_mm256_cmp_ps(h, _mm256_set1_ps(1.0f), _CMP_GE_OQ));
    return _mm256_or_si256(_mm256_andnot_si256(top, g), _mm256_and_si256(top, _mm256_set1_epi32(0xFFFF)));
}

// Sixteen samples at a time: each sample's two low bytes, high one first,
// then the halves put in order. Returns where it stopped.
HX_WIDE int32_t WideGray16Row(const float* row, int32_t width, unsigned char* out) {
    const __m256i bigEndian = _mm256_setr_epi8(1, 0, 5, 4, 9, 8, 13, 12, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                               1, 0, 5, 4, 9, 8, 13, 12, -1, -1, -1, -1, -1, -1, -1, -1);
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i first = _mm256_shuffle_epi8(WideGray(row + x), bigEndian);
        const __m256i second = _mm256_shuffle_epi8(WideGray(row + x + 8), bigEndian);
        // Samples 0-3 8-11 | 4-7 12-15, then 0-3 4-7 8-11 12-15.
        const __m256i both = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(first, second), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * x), both);
    }
    return x;
}
#endif

// One row of the 16-bit grey picture: HeightToGray16 of each height,
// big-endian as PNG samples are; eight or sixteen at a time where the
// machine has vectors, with the same double-precision steps.
void Gray16Row(const float* row, int32_t width, unsigned char* out) {
    int32_t x = 0;
#if HX_WIDE_VECTORS
    if (UseWideVectors()) x = WideGray16Row(row, width, out);
#endif
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128d scale = _mm_set1_pd(65535.0), half = _mm_set1_pd(0.5);
    auto four = [&](const float* in) {
        const __m128 h = _mm_loadu_ps(in);
        const __m128i low = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(h), scale), half));
        const __m128i high =
            _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(h, h)), scale), half));
        __m128i g = _mm_unpacklo_epi64(low, high);
        // Not above 0 (NaN included): 0; from 1 on: 65535.
        g = _mm_and_si128(g, _mm_castps_si128(_mm_cmpgt_ps(h, zero)));
        const __m128i top = _mm_castps_si128(_mm_cmpge_ps(h, one));
        return _mm_or_si128(_mm_andnot_si128(top, g), _mm_and_si128(top, _mm_set1_epi32(0xFFFF)));
    };
    // The two bytes of each sample swapped, then packed to 16 bits (the
    // signed pack taken with a bias of 32768, which it keeps exact).
    auto swapped = [](__m128i g) {
        const __m128i w = _mm_or_si128(_mm_srli_epi32(g, 8), _mm_slli_epi32(_mm_and_si128(g, _mm_set1_epi32(0xFF)), 8));
        return _mm_sub_epi32(w, _mm_set1_epi32(32768));
    };
    for (; x + 8 <= width; x += 8) {
        const __m128i packed = _mm_xor_si128(_mm_packs_epi32(swapped(four(row + x)), swapped(four(row + x + 4))),
                                             _mm_set1_epi16(static_cast<int16_t>(0x8000)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), packed);
    }
#endif
    for (; x < width; ++x) {
        const uint16_t g = HeightToGray16(row[x]);
        out[2 * x] = static_cast<unsigned char>(g >> 8);
        out[2 * x + 1] = static_cast<unsigned char>(g & 0xFF);
    }
}

// The 16-bit grey picture of the heights, made row by row as the encoder
// asks.
PngImage Gray16Image(const HeightView& view) {
    PngImage image;
    image.width = view.width;
    image.height = view.height;
    image.bitDepth = 16;
    image.channels = 1;
    image.row = [view](int32_t y, unsigned char* out) { Gray16Row(view.NorthUpRow(y), view.width, out); };
    return image;
}

// The relief, each row shaded where the encoder asks for it, on the
// encoder's threads: no picture-sized buffer in between. `shader` must
// outlive the image.
PngImage ReliefImage(const HeightView& view, const ReliefShader& shader) {
    PngImage image;
    image.width = view.width;
    image.height = view.height;
    image.bitDepth = 8;
    image.channels = shader.Channels();
    image.row = [&shader](int32_t y, unsigned char* out) { shader.Row(y, out); };
    return image;
}

// Heights times `heightScale` (metres), north-up, little-endian; the file's
// room taken at once, its size being known.
bool EncodeRaw(AtomicFile& file, const HeightView& view, float heightScale) {
    file.Reserve(static_cast<uint64_t>(view.width) * static_cast<uint64_t>(view.height) * 4);
    return WriteHeightRows(file, view, heightScale, 0, view.height, FloatBytes::LittleEndian);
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

bool ViewOfPacket(HXPacket* packet, HeightView& view, std::string& error, const HeightView* scanned) {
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
    if (scanned && scanned->finite && scanned->width == view.width && scanned->height == view.height) {
        view.lo = scanned->lo;
        view.hi = scanned->hi;
        view.finite = true;
        return true;
    }
    // Heights that are not numbers (arithmetic that left the finite range)
    // make no picture: the run that made them has failed.
    const HeightScan scan = ScanHeights(view);
    view.lo = scan.lo;
    view.hi = scan.hi;
    view.finite = scan.bad == 0;
    const size_t bad = scan.bad;
    const int32_t badRow = scan.row, badColumn = scan.column;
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
    return WriteOne(path, view, error,
                    [](AtomicFile& file, const HeightView& v) { return EncodePng(file, Gray16Image(v), {}); });
}

bool WriteRawFloat32(const std::string& path, const HeightView& view, std::string& error) {
    return WriteOne(path, view, error,
                    [](AtomicFile& file, const HeightView& v) { return EncodeRaw(file, v, 1.0f); });
}

bool WriteReliefPng(const std::string& path, const HeightView& view, const Georeference& where,
                    const ReliefOptions& relief, std::string& error) {
    return WriteOne(path, view, error, [&](AtomicFile& file, const HeightView& v) {
        const ReliefShader shader(v, where, relief);
        return EncodePng(file, ReliefImage(v, shader), {});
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

std::vector<std::string> FilesOfFormats(const PictureFiles& files, unsigned formats) {
    const std::pair<unsigned, const std::string*> all[] = {
        {FormatHeight16, &files.gray16}, {FormatHeight16, &files.gray16World}, {FormatGeoTiff, &files.geotiff},
        {FormatRaw, &files.raw},         {FormatRaw, &files.rawHeader},        {FormatRelief, &files.relief},
        {FormatRelief, &files.reliefWorld}};
    std::vector<std::string> chosen;
    for (const auto& [format, path] : all)
        if (formats & format) chosen.push_back(*path);
    return chosen;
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
    // complete do they replace older files. The PNG pictures are compressed
    // together on the threads HX_THREADS allows; meanwhile the GeoTIFF and
    // the raw heights are written beside them, each by a thread of its own.
    enum class Way { Text, Png, Beside };
    const ReliefShader shader(view, where, relief);
    struct Step {
        unsigned format;
        const std::string* path;
        Way way;
        std::function<bool(AtomicFile&)> encode;  // text and beside
        std::function<PngImage()> image;          // PNG
    };
    const Step steps[] = {
        {FormatHeight16, &files.gray16, Way::Png, {}, [&] { return Gray16Image(view); }},
        {FormatHeight16, &files.gray16World, Way::Text, [&](AtomicFile& f) { return EncodeText(f, worldFile); }, {}},
        {FormatGeoTiff, &files.geotiff, Way::Beside, [&](AtomicFile& f) { return EncodeGeoTiff(f, view, where); }, {}},
        {FormatRaw, &files.raw, Way::Beside, [&](AtomicFile& f) { return EncodeRaw(f, view, where.heightScale); }, {}},
        {FormatRaw, &files.rawHeader, Way::Text,
         [&](AtomicFile& f) {
             return EncodeText(f, EnviHeaderText(where, "heights in metres, north-up, from " + files.raw));
         },
         {}},
        {FormatRelief, &files.relief, Way::Png, {}, [&] { return ReliefImage(view, shader); }},
        {FormatRelief, &files.reliefWorld, Way::Text, [&](AtomicFile& f) { return EncodeText(f, worldFile); }, {}},
    };
    std::vector<std::unique_ptr<AtomicFile>> open;
    std::vector<const std::string*> paths;
    std::vector<const Step*> chosen;
    bool ok = true;
    for (const Step& step : steps) {
        if (!(request.formats & step.format)) continue;
        open.push_back(std::make_unique<AtomicFile>());
        paths.push_back(step.path);
        chosen.push_back(&step);
        if (!open.back()->Open(*step.path)) {
            ok = false;
            break;
        }
    }
    if (ok) {
        std::vector<char> encoded(open.size(), 0);
        std::atomic<int32_t> besideBusy{0};  // threads writing files beside the PNG pictures
        auto run = [&](size_t i) {
            try {
                encoded[i] = chosen[i]->encode(*open[i]);
            } catch (const std::exception& e) {
                open[i]->Fail(*paths[i] + ": " + e.what());
            }
        };
        std::vector<std::thread> besides;
        // Joined before anything here is left, an exception included.
        struct Joined {
            std::vector<std::thread>& threads;
            ~Joined() {
                for (std::thread& thread : threads)
                    if (thread.joinable()) thread.join();
            }
        } joined{besides};
        for (size_t i = 0; i < open.size(); ++i) {
            if (chosen[i]->way != Way::Beside) continue;
            try {
                besideBusy.fetch_add(1);
                besides.emplace_back([&, i] {
                    run(i);
                    besideBusy.fetch_sub(1);
                });
            } catch (const std::system_error&) {
                besideBusy.fetch_sub(1);
                run(i);  // no thread to spare: one after the other
            }
        }
        // The text files and the PNG pictures on the calling thread, which
        // is told how many rows of the pictures are written.
        std::vector<size_t> pngSteps;
        for (size_t i = 0; i < open.size(); ++i) {
            if (chosen[i]->way == Way::Text) run(i);
            if (chosen[i]->way == Way::Png) pngSteps.push_back(i);
        }
        if (!pngSteps.empty()) {
            const int64_t totalRows = static_cast<int64_t>(pngSteps.size()) * view.height;
            try {
                std::vector<PngOutput> pngs;
                for (size_t i : pngSteps) pngs.push_back({open[i]->Stream(), chosen[i]->image(), {}});
                // The GeoTIFF's and the raw heights' threads keep a core each
                // while they write.
                const bool all = WritePngs(
                    pngs,
                    [&](int64_t rows) {
                        if (request.progress) request.progress(rows, totalRows);
                    },
                    &besideBusy);
                // A picture without a message of its own was not written
                // because another one failed, whose message tells why.
                for (size_t k = 0; k < pngs.size(); ++k) {
                    if (!pngs[k].message.empty()) open[pngSteps[k]]->Fail(*paths[pngSteps[k]] + ": " + pngs[k].message);
                    else if (all) encoded[pngSteps[k]] = 1;
                }
            } catch (const std::exception& e) {
                open[pngSteps[0]]->Fail(*paths[pngSteps[0]] + ": " + e.what());
            }
        }
        for (std::thread& thread : besides) thread.join();
        for (size_t i = 0; i < open.size(); ++i)
            if (!encoded[i]) ok = false;
    }
    // The older data files these replace are let go together once all are
    // in (ReplacedFiles).
    ReplacedFiles replaced;
    for (size_t i = 0; ok && i < open.size(); ++i)
        if (chosen[i]->way != Way::Text) replaced.Hold(*paths[i]);
    // A data file and its side file (world file, ENVI header) must agree
    // whenever the run is stopped: the older side file goes before the new
    // data file is renamed in (it comes back when that fails), and the new
    // side file follows it.
    for (size_t i = 0; ok && i < open.size(); ++i) {
        const bool sideFollows = i + 1 < open.size() && chosen[i + 1]->format == chosen[i]->format &&
                                 chosen[i + 1]->way == Way::Text && chosen[i]->way != Way::Text;
        if (sideFollows && !open[i + 1]->MoveOldAside()) ok = false;
        else if (!open[i]->Commit()) ok = false;
        else written.push_back(*paths[i]);
    }
    replaced.LetGo();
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
