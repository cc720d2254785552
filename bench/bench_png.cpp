// The host's PNG encoder against libpng's default settings, on the pictures
// of two maps at 4096 x 4096 (256 x 256 with --small): white noise (the
// masked noise example: its bytes barely compress) and the smooth rings of
// the world effect. Each picture the host writes for the map is decoded and
// encoded again, by the host's encoder on 1, 2 and every core and by libpng
// with its defaults, in the same run. Counters: ours_ms and libpng_ms (the
// fastest of each), height16_ratio and relief_ratio (our file / libpng's),
// size_ratio (the larger of the two; goal: at most 1.02) and the sizes of
// both pictures together.
#include <benchmark/benchmark.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "bench/MaskedNoise.h"
#include "bench/RatioTiming.h"
#include "contract/HXPacket.h"
#include "host/output/PngEncoder.h"
#include "host/output/Formats.h"
#include "host/output/Pictures.h"
#include "host/runtime/HostServices.h"
#include "tests/support/DecodePng.h"
#include "kit/Services.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int gSize = 4096;

using Picture = hxtest::DecodedPng;

bool Decode(const std::string& path, Picture& out) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    const bool ok = hxtest::DecodePng(file, out);
    std::fclose(file);
    return ok;
}

// libpng with nothing set but the image's header: its default filters and
// compression. Returns the file's size.
size_t EncodeWithLibpngDefaults(const Picture& picture, std::FILE* file) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
                 picture.bitDepth, picture.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < picture.height; ++y)
        png_write_row(png, const_cast<png_bytep>(picture.bytes.data() + static_cast<size_t>(y) * picture.RowBytes()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fflush(file);
    return static_cast<size_t>(std::ftell(file));
}

size_t EncodeWithOurs(const Picture& picture, std::FILE* file) {
    host::output::PngImage image;
    image.width = picture.width;
    image.height = picture.height;
    image.bitDepth = picture.bitDepth;
    image.channels = picture.channels;
    const size_t rowBytes = picture.RowBytes();
    image.row = [&](int32_t y, unsigned char* out) {
        std::memcpy(out, picture.bytes.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
    };
    std::string message;
    if (!host::output::WritePng(file, image, message)) return 0;
    return static_cast<size_t>(std::ftell(file));
}

// The PNG pictures the host writes for map 0 (masked noise) or 1 (rings).
std::vector<Picture> Pictures(int map) {
    hxbench::MaskedNoise graph;
    host::runtime::HostBuildContext context = hxbench::FullBuild(gSize);
    graph.Build(context);
    HXPacket* shown = map == 0 ? graph.Result() : graph.Rings();
    host::output::HeightView view;
    std::string error;
    std::vector<Picture> pictures;
    if (!host::output::ViewOfPacket(shown, view, error)) return pictures;
    const fs::path folder = hxbench::ScratchFolder("hx_bench_png");
    fs::create_directories(folder);
    host::output::PictureRequest request;
    request.formats = host::output::FormatHeight16 | host::output::FormatRelief;
    std::vector<std::string> written;
    if (host::output::WritePictures(host::output::PictureFileNames(folder.string(), "map"), view, request, written,
                                   error)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            Picture picture;
            if (entry.path().extension() == ".png" && Decode(entry.path().string(), picture))
                pictures.push_back(std::move(picture));
        }
    }
    fs::remove_all(folder);
    return pictures;
}

void BM_PngEncoder(benchmark::State& state) {
    hxkit::gServices = host::runtime::HostServices::Instance().Table();
    const int map = static_cast<int>(state.range(0));
    const std::vector<Picture> pictures = Pictures(map);
    if (pictures.empty()) {
        state.SkipWithError("no pictures");
        return;
    }
    hxbench::UseThreads(state.range(1));
    double ours = std::numeric_limits<double>::infinity(), theirs = ours;
    size_t ourSize = 0, theirSize = 0;
    double worst = 0.0;  // the largest of the pictures' size ratios
    for (auto _ : state) {
        double oursNow = 0.0, theirsNow = 0.0;
        ourSize = theirSize = 0;
        for (const Picture& picture : pictures) {
            std::FILE* a = std::tmpfile();
            std::FILE* b = std::tmpfile();
            Clock::time_point start = Clock::now();
            const size_t ourPicture = EncodeWithOurs(picture, a);
            oursNow += std::chrono::duration<double>(Clock::now() - start).count();
            start = Clock::now();
            const size_t theirPicture = EncodeWithLibpngDefaults(picture, b);
            theirsNow += std::chrono::duration<double>(Clock::now() - start).count();
            ourSize += ourPicture;
            theirSize += theirPicture;
            const double ratio = theirPicture ? static_cast<double>(ourPicture) / static_cast<double>(theirPicture) : 0.0;
            worst = std::max(worst, ratio);
            state.counters[picture.bitDepth == 16 ? "height16_ratio" : "relief_ratio"] = ratio;
            std::fclose(a);
            std::fclose(b);
        }
        ours = std::min(ours, oursNow);
        theirs = std::min(theirs, theirsNow);
        state.SetIterationTime(oursNow);
    }
    state.SetLabel(map == 0 ? "white noise" : "rings");
    state.counters["ours_ms"] = ours * 1e3;
    state.counters["libpng_ms"] = theirs * 1e3;
    state.counters["ours_bytes"] = static_cast<double>(ourSize);
    state.counters["libpng_bytes"] = static_cast<double>(theirSize);
    state.counters["size_ratio"] = worst;
    state.counters["allowed"] = 1.02;
}

void Arguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"map", "threads"});
    const int64_t all = hxkit::AffinityCores();
    for (int64_t map : {0, 1}) {
        benchmark->Args({map, 1});
        if (all >= 2) benchmark->Args({map, 2});
        if (all > 2) benchmark->Args({map, all});
    }
}

BENCHMARK(BM_PngEncoder)->Apply(Arguments)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (hxbench::TakeSmallFlag(argc, argv)) gSize = 256;
    hxkit::gServices = host::runtime::HostServices::Instance().Table();
    return hxbench::RunBenchmarks(argc, argv);
}
