// The inverter on a 4096 x 4096 heightfield (64 x 64 with --small), on 1, 2
// and every core of the affinity mask, against a copy of the same plane into
// memory already written on as many threads:
//   InverterVsCopy: Compute in place on the packet waiting on its input,
//     which is moved back from the output before every run; allowed: at
//     most 1.3 times the copy.
//   MaskedInverter: a whole Build under a mask (the copy of the input kept
//     for masking, the inversion, the blend towards that copy), its result
//     kept on the output with no consumer; the host's kept blocks are
//     emptied before each run, so the kept copy lands in fresh memory as in
//     a one-shot run. Allowed: 6.5 times the copy, which is 1.2 times
//     numpy's time for the same work (below: numpy took 5.4 times the copy).
//
// Beside it, numpy doing the same work on the same size in float32 on one
// thread (bench/masked_inverter_numpy.py: r = x.copy(); np.subtract(1, x,
// out=r); r -= x; r *= m; r += x; fresh memory for r each time, as numpy
// allocates it), measured on a 15-core machine loaded by other work, the
// fastest of 20 runs each, numpy run just before the benchmark:
//   the mask copied as the protocol's GetMaskPacket does (as built): numpy
//     35.3 ms, MaskedInverter on one thread 28.0 ms (0.79 x numpy);
//   for comparison, a trial that read the mask where it waits instead of a
//     copy (not kept: the protocol blends with a copy): numpy 28.9 ms,
//     MaskedInverter on one thread 20.3 ms (0.70 x numpy).
#include <cstring>
#include <vector>

#include "bench/RatioTiming.h"
#include "contract/HXPacket.h"
#include "devices/Inverter.h"
#include "host/runtime/HostBuildContext.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/SampleBlocks.h"
#include "kit/Services.h"

namespace {

int gSize = 4096;

// Feeds the inverter; never computes in this benchmark.
class Source : public Generator {
public:
    Source() { SetupPorts(0, 1, PacketHeightfield); }
    bool Compute(BuildContext*) override { return false; }
};

// Feeds the mask input; never computes.
class MaskSource : public Generator {
public:
    MaskSource() { SetupPorts(0, 1, PacketHeightfield); }
    bool Compute(BuildContext*) override { return false; }
};

float InputHeight(size_t i) { return static_cast<float>(i % 1000) * 0.001f; }

HXPacket* Plane(float (*value)(size_t)) {
    HXPacket* packet = hxkit::gServices->CreatePacket(PacketHeightfield);
    packet->SetGeometry(HeightfieldGeometry{gSize, gSize, 1.0f, 1.0f, 0, 0});
    const size_t count = static_cast<size_t>(gSize) * gSize;
    for (size_t i = 0; i < count; ++i) packet->Heightfield()->samples[i] = value(i);
    return packet;
}

// A build of the benchmark's size in `mode`.
host::runtime::HostBuildContext Context(int32_t mode) {
    hxkit::gServices = host::runtime::HostServices::Instance().Table();
    host::runtime::HostBuildContext context;
    context.mode = mode;
    context.width = context.height = gSize;
    context.extentX = context.extentY = 1.0f;
    return context;
}

void BM_InverterVsCopy(benchmark::State& state) {
    hxbench::UseThreads(state.range(0));
    host::runtime::HostBuildContext context = Context(ModePreview);

    Source source;
    Inverter inverter;
    source.outputs[0]->Connect(inverter.inputs[0]);
    const size_t count = static_cast<size_t>(gSize) * gSize;
    inverter.inputs[0]->StoreSlot(ModePreview, Plane(InputHeight));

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

void BM_MaskedInverter(benchmark::State& state) {
    hxbench::UseThreads(state.range(0));
    host::runtime::HostBuildContext context = Context(ModeFull);

    Source source;
    MaskSource maskSource;
    Inverter inverter;
    source.outputs[0]->Connect(inverter.inputs[0]);
    maskSource.outputs[0]->Connect(inverter.maskInput);
    inverter.maskInput->StoreSlot(ModeFull, Plane([](size_t i) { return static_cast<float>(i % 7) / 6.0f; }));
    HXPacket* input = Plane(InputHeight);
    const size_t count = static_cast<size_t>(gSize) * gSize;
    hxbench::WarmPlane from(count, 0.5f), to(count, 0.0f);
    hxbench::RunAgainstLimit(
        state, 6.5,
        [&] {
            // The input back on its port (its samples as before: the result
            // is the input again where the mask is 0, and a new copy of it
            // elsewhere), the built flag cleared, the kept blocks emptied.
            inverter.Invalidate(ModeFull);
            inverter.inputs[0]->StoreSlot(ModeFull, input->Clone());
            host::runtime::SampleBlocks::Instance().EmptyCache();
        },
        [&] { inverter.Build(&context); },
        [&] {
            hxbench::CopyPlane(to.data(), from.data(), static_cast<int64_t>(count));
            benchmark::DoNotOptimize(to.data());
        });
    HXPacket::Release(input);
    inverter.Invalidate(ModeAll);
    inverter.maskInput->ReleaseSlots(ModeAll);
    source.outputs[0]->Disconnect(nullptr);
    maskSource.outputs[0]->Disconnect(nullptr);
}

}  // namespace

BENCHMARK(BM_MaskedInverter)->Apply(hxbench::ThreadArguments)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InverterVsCopy)->Apply(hxbench::ThreadArguments)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (hxbench::TakeSmallFlag(argc, argv)) gSize = 64;
    return hxbench::RunBenchmarks(argc, argv);
}
