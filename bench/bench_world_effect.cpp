// Simple World Effect Compute on 4096 x 4096 (64 x 64 with --small) against
// a bare loop of the same formula calling the kit's cosine value by value,
// writing into a plane from the same host allocator; allowed: at most 1.1
// times the loop; and on T threads against itself on one thread and against
// a T-thread copy of the plane. The section is 100 x 100 world units around
// the point (0.5, 0.5).
#include <cmath>
#include <cstdint>

#include "bench/RatioTiming.h"
#include "contract/HXPacket.h"
#include "devices/SimpleWorldEffect.h"
#include "host/runtime/HostBuildContext.h"
#include "host/runtime/HostServices.h"
#include "kit/Cosine.h"
#include "kit/Services.h"

namespace {

int gSize = 4096;

void BareLoop(float* map, const BuildContext& context, float cx, float cy, float spacing) {
    const float spanX = static_cast<float>(context.width - 1);
    const float spanY = static_cast<float>(context.height - 1);
    for (int32_t r = 0; r < context.height; ++r)
        for (int32_t c = 0; c < context.width; ++c) {
            const float x = static_cast<float>(c) / spanX * context.extentX + context.originX;
            const float y = static_cast<float>(r) / spanY * context.extentY + context.originY;
            const float dx = x - cx;
            const float dy = y - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            map[r * context.width + c] = hxkit::Cos(d * 3.14159f * spacing) * 0.5f + 0.5f;
        }
}

void BM_WorldEffectVsBareLoop(benchmark::State& state) {
    GlobalAccess* services = host::runtime::HostServices::Instance().Table();
    hxkit::gServices = services;
    host::runtime::HostBuildContext context;
    context.mode = ModePreview;
    context.width = context.height = gSize;
    context.extentX = context.extentY = 100.0f;
    SimpleWorldEffect effect;
    const uint32_t bytes = static_cast<uint32_t>(gSize) * static_cast<uint32_t>(gSize) * 4u;
    hxbench::RunAgainstLimit(
        state, 1.1, [] {}, [&] { effect.Compute(&context); },
        [&] {
            auto* map = static_cast<float*>(services->AllocMemory(bytes));
            BareLoop(map, context, 0.5f, 0.5f, 1.0f);
            benchmark::DoNotOptimize(map);
            services->FreeMemory(map);
        });
}

// With T threads (1, 2, every core) against the same Compute on one thread:
// "ratio" is the T-thread time over the one-thread time; the goal is a
// speed-up of at least 0.6 T (ratio <= 1 / (0.6 T)), or else, where memory
// bounds it first, the copy limit below.
void BM_WorldEffectVsOneThread(benchmark::State& state) {
    hxkit::gServices = host::runtime::HostServices::Instance().Table();
    const int64_t threads = state.range(0);
    host::runtime::HostBuildContext context;
    context.mode = ModePreview;
    context.width = context.height = gSize;
    context.extentX = context.extentY = 100.0f;
    SimpleWorldEffect effect;
    hxbench::RunAgainstLimit(
        state, 1.0 / (0.6 * static_cast<double>(threads)), [] {},
        [&] {
            hxbench::UseThreads(threads);
            effect.Compute(&context);
        },
        [&] {
            hxbench::UseThreads(1);
            effect.Compute(&context);
        });
    state.counters["speedup"] = state.counters["limit_ms"] / state.counters["ours_ms"];
}

// With T threads against a T-thread copy of the plane into memory already
// written; allowed: at most 1.3 times the copy.
void BM_WorldEffectVsCopy(benchmark::State& state) {
    hxkit::gServices = host::runtime::HostServices::Instance().Table();
    hxbench::UseThreads(state.range(0));
    host::runtime::HostBuildContext context;
    context.mode = ModePreview;
    context.width = context.height = gSize;
    context.extentX = context.extentY = 100.0f;
    SimpleWorldEffect effect;
    const size_t count = static_cast<size_t>(gSize) * static_cast<size_t>(gSize);
    hxbench::WarmPlane from(count, 0.5f), to(count, 0.0f);
    hxbench::RunAgainstLimit(
        state, 1.3, [] {}, [&] { effect.Compute(&context); },
        [&] {
            hxbench::CopyPlane(to.data(), from.data(), static_cast<int64_t>(count));
            benchmark::DoNotOptimize(to.data());
        });
}

}  // namespace

BENCHMARK(BM_WorldEffectVsBareLoop)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldEffectVsOneThread)->Apply(hxbench::ThreadArguments)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorldEffectVsCopy)->Apply(hxbench::ThreadArguments)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (hxbench::TakeSmallFlag(argc, argv)) gSize = 64;
    return hxbench::RunBenchmarks(argc, argv);
}
