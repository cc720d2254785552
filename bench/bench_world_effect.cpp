// Simple World Effect Compute on 4096 x 4096 (64 x 64 with --small) against
// a bare loop of the same formula calling the kit's cosine value by value,
// writing into a plane from the same host allocator; allowed: at most 1.1
// times the loop. The section is 100 x 100 world units around the point
// (0.5, 0.5).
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

}  // namespace

BENCHMARK(BM_WorldEffectVsBareLoop)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (hxbench::TakeSmallFlag(argc, argv)) gSize = 64;
    hxbench::KeepFreedMemoryWarm();
    return hxbench::RunBenchmarks(argc, argv);
}
