// Speed of masking and of re-building a built device, each as a ratio to a
// limit timed in the same run:
//   BlendVsCopy: BlendWithMask over a heightfield / one copy of the same
//                plane into memory already written, both on the same number
//                of threads (1, 2, every core); goal: ratio <= 2.0.
//   RebuildVsClone: a further Build of a built device with several consumers
//                  / a plain Clone per connection (goal: ratio near 1).
// --small runs both at a small size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/RatioTiming.h"
#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "host/runtime/HostServices.h"
#include "kit/Kinds.h"
#include "kit/Services.h"

namespace {

int gSide = 4096;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

HXPacket* Heightfield(int side, float value) {
    HXPacket* packet = hxkit::gServices->CreatePacket(PacketHeightfield);
    packet->SetGeometry(HeightfieldGeometry{side, side, 1.0f, 1.0f, 0, 0});
    float* samples = packet->Heightfield()->samples;
    for (int i = 0; i < side * side; ++i) samples[i] = value;
    return packet;
}

void BlendVsCopy(benchmark::State& state) {
    hxbench::UseThreads(state.range(0));
    const int side = gSide;
    const size_t n = static_cast<size_t>(side) * static_cast<size_t>(side);
    HXPacket* result = Heightfield(side, 0.75f);
    HXPacket* base = Heightfield(side, 0.25f);
    HXPacket* mask = Heightfield(side, 1.0f);  // keeps the values steady over iterations
    hxbench::WarmPlane from(n, 0.5f), to(n, 0.0f);
    hxbench::RunAgainstLimit(
        state, 2.0, [] {}, [&] { Device::BlendWithMask(result, base, mask); },
        [&] {
            hxbench::CopyPlane(to.data(), from.data(), static_cast<int64_t>(n));
            benchmark::DoNotOptimize(to.data());
        });
    HXPacket::Release(result);
    HXPacket::Release(base);
    HXPacket::Release(mask);
}

// Stores one heightfield per build.
class Source : public Generator {
public:
    Source() { SetupPorts(0, 1, PacketHeightfield); }
    bool Compute(BuildContext* context) override {
        StoreData(Heightfield(context->width, 0.5f), 0, context);
        return true;
    }
};

class Sink : public Filter {
public:
    Sink() { SetupPorts(1, 0, PacketHeightfield); }
    bool Compute(BuildContext*) override { return true; }
};

void RebuildVsClone(benchmark::State& state) {
    const int side = gSide / 4;
    const int consumers = 4;
    Source source;
    std::vector<std::unique_ptr<Sink>> sinks;
    for (int i = 0; i < consumers; ++i) {
        sinks.emplace_back(new Sink());
        source.outputs[0]->Connect(sinks.back()->inputs[0]);
    }
    struct Context : BuildContext {
        void ReportProgress(Device*, int32_t, int32_t) override {}
    } context;
    context.mode = ModePreview;
    context.width = context.height = side;
    source.Build(&context);
    HXPacket* held = source.outputs[0]->slots[ModePreview];
    std::vector<HXPacket*> copies(consumers, nullptr);
    double rebuild = 0.0, clone = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (HXPacket*& copy : copies) {
            HXPacket* fresh = held->Clone();
            HXPacket::Release(copy);
            copy = fresh;
        }
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        const int32_t answer = source.Build(&context);
        benchmark::DoNotOptimize(answer);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        clone += Seconds(t0, t1);
        rebuild += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t1, t2));
    }
    for (HXPacket* copy : copies) HXPacket::Release(copy);
    state.counters["ratio"] = clone > 0.0 ? rebuild / clone : 0.0;
    for (auto& sink : sinks) sink->inputs[0]->Disconnect(nullptr);
}

BENCHMARK(BlendVsCopy)->Apply(hxbench::ThreadArguments)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RebuildVsClone)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (hxbench::TakeSmallFlag(argc, argv)) gSide = 256;
    hxkit::gServices = host::runtime::HostServices::Instance().Table();
    return hxbench::RunBenchmarks(argc, argv);
}
