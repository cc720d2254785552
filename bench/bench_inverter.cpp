// Inverter Compute on a 4096 x 4096 heightfield (64 x 64 with --small)
// against a copy of the same plane into memory already written, both on the
// same number of threads (1, 2 and every core of the affinity mask);
// allowed: at most 1.3 times the copy. Each Compute works in place on the
// packet waiting on its input, which is moved back from the output before
// every run.
#include <cstring>
#include <vector>

#include "bench/RatioTiming.h"
#include "contract/HXPacket.h"
#include "devices/Inverter.h"
#include "host/runtime/HostBuildContext.h"
#include "host/runtime/HostServices.h"
#include "kit/Services.h"

namespace {

int gSize = 4096;

// Feeds the inverter; never computes in this benchmark.
class Source : public Generator {
public:
    Source() { SetupPorts(0, 1, PacketHeightfield); }
    bool Compute(BuildContext*) override { return false; }
};

void BM_InverterVsCopy(benchmark::State& state) {
    hxbench::UseThreads(state.range(0));
    hxkit::gServices = host::runtime::HostServices::Instance().Table();
    host::runtime::HostBuildContext context;
    context.mode = ModePreview;
    context.width = context.height = gSize;
    context.extentX = context.extentY = 1.0f;

    Source source;
    Inverter inverter;
    source.outputs[0]->Connect(inverter.inputs[0]);
    HXPacket* packet = hxkit::gServices->CreatePacket(PacketHeightfield);
    packet->SetGeometry(HeightfieldGeometry{gSize, gSize, 1.0f, 1.0f, 0, 0});
    const size_t count = static_cast<size_t>(gSize) * gSize;
    for (size_t i = 0; i < count; ++i) packet->Heightfield()->samples[i] = static_cast<float>(i % 1000) * 0.001f;
    inverter.inputs[0]->StoreSlot(ModePreview, packet);

    hxbench::WarmPlane from(count, 0.5f), to(count, 0.0f);
    hxbench::RunAgainstLimit(
        state, 1.3,
        [&] {
            if (HXPacket* done = inverter.outputs[0]->FetchSlot(ModePreview, true))
                inverter.inputs[0]->StoreSlot(ModePreview, done);
        },
        [&] { inverter.Compute(&context); },
        [&] {
            hxbench::CopyPlane(to.data(), from.data(), static_cast<int64_t>(count));
            benchmark::DoNotOptimize(to.data());
        });
    source.outputs[0]->Disconnect(nullptr);
}

}  // namespace

BENCHMARK(BM_InverterVsCopy)->Apply(hxbench::ThreadArguments)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (hxbench::TakeSmallFlag(argc, argv)) gSize = 64;
    return hxbench::RunBenchmarks(argc, argv);
}
