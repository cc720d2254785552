// Simple Noise Generator Compute on 4096 x 4096 (64 x 64 with --small):
// against a plain serial loop doing the same work per sample (draw,
// multiply, divide, clamp, store) into a plane from the same host
// allocator, allowed at most 0.6 times the loop; and on T threads against
// itself on one thread and against a T-thread copy of the plane.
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

// With T threads (1, 2, every core) against the same Compute on one thread:
// "ratio" is the T-thread time over the one-thread time; the goal is a
// speed-up of at least 0.6 T (ratio <= 1 / (0.6 T)), or else, where memory
// bounds it first, the copy limit below.
void BM_GeneratorVsOneThread(benchmark::State& state) {
    hxkit::gServices = host::runtime::HostServices::Instance().Table();
    const int64_t threads = state.range(0);
    host::runtime::HostBuildContext context;
    context.mode = ModePreview;
    context.width = context.height = gSize;
    context.extentX = context.extentY = 1.0f;
    SimpleGenerator generator;
    hxbench::RunAgainstLimit(
        state, 1.0 / (0.6 * static_cast<double>(threads)), [] {},
        [&] {
            hxbench::UseThreads(threads);
            generator.Compute(&context);
        },
        [&] {
            hxbench::UseThreads(1);
            generator.Compute(&context);
        });
    state.counters["speedup"] = state.counters["limit_ms"] / state.counters["ours_ms"];
}

// With T threads against a T-thread copy of the plane into memory already
// written; allowed: at most 1.3 times the copy.
void BM_GeneratorVsCopy(benchmark::State& state) {
    hxkit::gServices = host::runtime::HostServices::Instance().Table();
    hxbench::UseThreads(state.range(0));
    host::runtime::HostBuildContext context;
    context.mode = ModePreview;
    context.width = context.height = gSize;
    context.extentX = context.extentY = 1.0f;
    SimpleGenerator generator;
    const size_t count = static_cast<size_t>(gSize) * static_cast<size_t>(gSize);
    hxbench::WarmPlane from(count, 0.5f), to(count, 0.0f);
    hxbench::RunAgainstLimit(
        state, 1.3, [] {}, [&] { generator.Compute(&context); },
        [&] {
            hxbench::CopyPlane(to.data(), from.data(), static_cast<int64_t>(count));
            benchmark::DoNotOptimize(to.data());
        });
}

}  // namespace

BENCHMARK(BM_GeneratorVsSerialLoop)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratorVsOneThread)->Apply(hxbench::ThreadArguments)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratorVsCopy)->Apply(hxbench::ThreadArguments)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (hxbench::TakeSmallFlag(argc, argv)) gSize = 64;
    return hxbench::RunBenchmarks(argc, argv);
}
