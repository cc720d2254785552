// Simple Noise Generator Compute on 4096 x 4096 (64 x 64 with --small)
// against a plain serial loop doing the same work per sample (draw,
// multiply, divide, clamp, store) into a plane from the same host
// allocator; allowed: at most 0.6 times the loop.
#include <cstdint>

#include "bench/RatioTiming.h"
#include "contract/HXPacket.h"
#include "devices/SimpleGenerator.h"
#include "host/runtime/HostBuildContext.h"
#include "host/runtime/HostServices.h"
#include "kit/Services.h"

namespace {

int gSize = 4096;

void SerialNoise(float* map, int32_t width, int32_t height, float roughness) {
    uint32_t s = 12121u;
    for (int32_t i = 0; i < width * height; ++i) {
        s = s * 214013u + 2531011u;
        float v = static_cast<float>(static_cast<int32_t>((s >> 16) & 0x7FFF)) * roughness / 65535.0f;
        if (v < 0.0f) v = 0.0f;
        if (v > 1.0f) v = 1.0f;
        map[i] = v;
    }
}

void BM_GeneratorVsSerialLoop(benchmark::State& state) {
    GlobalAccess* services = host::runtime::HostServices::Instance().Table();
    hxkit::gServices = services;
    host::runtime::HostBuildContext context;
    context.mode = ModePreview;
    context.width = context.height = gSize;
    context.extentX = context.extentY = 1.0f;
    SimpleGenerator generator;
    const uint32_t bytes = static_cast<uint32_t>(gSize) * static_cast<uint32_t>(gSize) * 4u;
    hxbench::RunAgainstLimit(
        state, 0.6, [] {}, [&] { generator.Compute(&context); },
        [&] {
            auto* map = static_cast<float*>(services->AllocMemory(bytes));
            SerialNoise(map, gSize, gSize, 0.1f);
            benchmark::DoNotOptimize(map);
            services->FreeMemory(map);
        });
}

}  // namespace

BENCHMARK(BM_GeneratorVsSerialLoop)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (hxbench::TakeSmallFlag(argc, argv)) gSize = 64;
    hxbench::KeepFreedMemoryWarm();
    return hxbench::RunBenchmarks(argc, argv);
}
