// A packet copy through the host's services (Clone of a 4096 x 4096
// heightfield; 256 x 256 with --small), after one copy of that size has
// been made and freed, against a copy of the same plane into a block already
// written, both on the same number of threads (1, 2, every core). Goal:
// ratio <= 1.2: a copy costs a copy into warm memory, not fresh pages.
#include "bench/RatioTiming.h"
#include "contract/HXPacket.h"
#include "host/runtime/HostServices.h"
#include "kit/Services.h"

namespace {

int gSide = 4096;

void BM_PacketCopyVsWarmCopy(benchmark::State& state) {
    hxbench::UseThreads(state.range(0));
    hxkit::gServices = host::runtime::HostServices::Instance().Table();
    HXPacket* packet = hxkit::gServices->CreatePacket(PacketHeightfield);
    packet->SetGeometry(HeightfieldGeometry{gSide, gSide, 1.0f, 1.0f, 0, 0});
    const size_t count = static_cast<size_t>(gSide) * static_cast<size_t>(gSide);
    for (size_t i = 0; i < count; ++i) packet->Heightfield()->samples[i] = static_cast<float>(i % 977);
    HXPacket::Release(packet->Clone());  // one copy of this size made and freed
    hxbench::WarmPlane from(count, 0.5f), to(count, 0.0f);
    HXPacket* copy = nullptr;
    hxbench::RunAgainstLimit(
        state, 1.2,
        [&] {
            HXPacket::Release(copy);
            copy = nullptr;
        },
        [&] { copy = packet->Clone(); },
        [&] {
            hxbench::CopyPlane(to.data(), from.data(), static_cast<int64_t>(count));
            benchmark::DoNotOptimize(to.data());
        });
    HXPacket::Release(copy);
    HXPacket::Release(packet);
}

}  // namespace

BENCHMARK(BM_PacketCopyVsWarmCopy)->Apply(hxbench::ThreadArguments)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (hxbench::TakeSmallFlag(argc, argv)) gSide = 256;
    return hxbench::RunBenchmarks(argc, argv);
}
