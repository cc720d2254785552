// The host's build phase of the masked noise graph (noise, rings as the mask
// of an inverter, an output; as examples/masked-noise.json) against what it
// cannot avoid, on the same number of threads (1, 2 and every core):
//   BuildPhase: every device built through the host's graph, first Build to
//     last, after one build of the same size (so that the host's kept blocks
//     are warm), against the devices' own work done standalone on warm
//     memory (noise, rings, the inversion in place, the masked blend) plus
//     one copy of the plane into a warm block per connection (three), timed
//     in the same iterations. Goal: ratio <= 1.3.
//   WriteVsBuild: writing the result's files (the default set) against the
//     build phase on every core. Goal: ratio <= 3.
//
// What both leave out: the builds run on the host's kept blocks, warm from
// the build before, so they never see the first touch of fresh memory (the
// kernel clearing pages), which in a one-shot run costs as much as the
// devices' work or more; nor the start of the process, the loading of the
// plug-in, the reading of the graph and the teardown. bench_run_command
// times the real command in fresh processes with all of that.
//
//   bench_build_phase [--small | --size N] [benchmark options]
//     --small   256 x 256 samples instead of 4096 x 4096
//     --size N  N x N samples (8192: the size the real command is judged at)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "bench/MaskedNoise.h"
#include "bench/RatioTiming.h"
#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "host/output/Formats.h"
#include "host/output/Pictures.h"
#include "host/runtime/HostBuildContext.h"
#include "host/runtime/HostServices.h"
#include "kit/Services.h"

namespace {

using Clock = std::chrono::steady_clock;

int gSize = 4096;
constexpr int kConnections = 3;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using hxbench::MaskedNoise;
using hxbench::SetUpNoise;
using hxbench::SetUpRings;

host::runtime::HostBuildContext FullBuild() { return hxbench::FullBuild(gSize); }

// Feeds the standalone inverter; never computes.
class Source : public Generator {
public:
    Source() { SetupPorts(0, 1, PacketHeightfield); }
    bool Compute(BuildContext*) override { return false; }
};

// The devices' own work, each standalone on warm memory, and the copies.
struct Standalone {
    SimpleGenerator noise;
    SimpleWorldEffect rings;
    Source source;
    Inverter invert;
    HXPacket* base = nullptr;
    HXPacket* mask = nullptr;
    size_t count;
    hxbench::WarmPlane from, to;

    Standalone()
        : count(static_cast<size_t>(gSize) * static_cast<size_t>(gSize)), from(count, 0.5f), to(count, 0.0f) {
        SetUpNoise(&noise);
        SetUpRings(&rings);
        source.outputs[0]->Connect(invert.inputs[0]);
        host::runtime::HostBuildContext context = FullBuild();
        noise.Compute(&context);
        rings.Compute(&context);
        base = noise.outputs[0]->slots[ModeFull]->Clone();
        mask = rings.outputs[0]->slots[ModeFull]->Clone();
        invert.inputs[0]->StoreSlot(ModeFull, base->Clone());
    }
    ~Standalone() {
        source.outputs[0]->Disconnect(nullptr);
        HXPacket::Release(base);
        HXPacket::Release(mask);
    }
    double Run(host::runtime::HostBuildContext& context) {
        double seconds = 0.0;
        Clock::time_point start = Clock::now();
        noise.Compute(&context);
        rings.Compute(&context);
        seconds += Since(start);
        if (HXPacket* done = invert.outputs[0]->FetchSlot(ModeFull, true)) invert.inputs[0]->StoreSlot(ModeFull, done);
        start = Clock::now();
        invert.Compute(&context);
        HXPacket* inverted = invert.outputs[0]->slots[ModeFull];
        Device::BlendWithMask(inverted, base, mask);
        for (int i = 0; i < kConnections; ++i) hxbench::CopyPlane(to.data(), from.data(), static_cast<int64_t>(count));
        benchmark::ClobberMemory();
        return seconds + Since(start);
    }
};

void BM_BuildPhase(benchmark::State& state) {
    hxbench::UseThreads(state.range(0));
    MaskedNoise graph;
    Standalone standalone;
    host::runtime::HostBuildContext context = FullBuild();
    graph.Build(context);  // warms the host's kept blocks
    double best = std::numeric_limits<double>::infinity(), bestLimit = best;
    for (auto _ : state) {
        const double limit = standalone.Run(context);
        const double build = graph.Build(context);
        if (!graph.Result()) state.SkipWithError("no result");
        best = std::min(best, build);
        bestLimit = std::min(bestLimit, limit);
        state.SetIterationTime(build);
    }
    state.counters["build_ms"] = best * 1e3;
    state.counters["limit_ms"] = bestLimit * 1e3;
    state.counters["ratio"] = best / bestLimit;
    state.counters["allowed"] = 1.3;
}

// Writing the files of one result against the build phase, every core. Each
// iteration writes into a folder of its own, as a run with a new picture
// folder does (the folders of earlier iterations are removed outside the
// timing); then it writes the same files again over the first ones, as a
// run into the same folder does, which is reported beside (over_ms).
void BM_WriteVsBuild(benchmark::State& state) {
    hxbench::UseThreads(0);
    MaskedNoise graph;
    host::runtime::HostBuildContext context = FullBuild();
    graph.Build(context);
    host::output::HeightView view;
    std::string error;
    if (!host::output::ViewOfPacket(graph.Result(), view, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::filesystem::path base = hxbench::ScratchFolder("hx_bench_pictures");
    std::filesystem::remove_all(base);
    host::output::PictureRequest request;
    request.formats = host::output::AvailableFormats();  // the default --formats
    std::vector<std::string> written;
    double best = std::numeric_limits<double>::infinity(), bestBuild = best, bestOver = best;
    int round = 0;
    for (auto _ : state) {
        bestBuild = std::min(bestBuild, graph.Build(context));
        if (!host::output::ViewOfPacket(graph.Result(), view, error)) state.SkipWithError(error.c_str());
        std::filesystem::remove_all(base);
        const std::filesystem::path folder = base / std::to_string(round++);
        std::filesystem::create_directories(folder);
        const auto files = host::output::PictureFileNames(folder.string(), "bench");
        Clock::time_point start = Clock::now();
        if (!host::output::WritePictures(files, view, request, written, error)) state.SkipWithError(error.c_str());
        const double seconds = Since(start);
        start = Clock::now();
        if (!host::output::WritePictures(files, view, request, written, error)) state.SkipWithError(error.c_str());
        bestOver = std::min(bestOver, Since(start));
        best = std::min(best, seconds);
        state.SetIterationTime(seconds);
    }
    std::filesystem::remove_all(base);
    state.counters["write_ms"] = best * 1e3;
    state.counters["over_ms"] = bestOver * 1e3;
    state.counters["build_ms"] = bestBuild * 1e3;
    state.counters["ratio"] = best / bestBuild;
    state.counters["allowed"] = 3.0;
}

BENCHMARK(BM_BuildPhase)->Apply(hxbench::ThreadArguments)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteVsBuild)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (hxbench::TakeSmallFlag(argc, argv)) gSize = 256;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--size") != 0) continue;
        gSize = std::max(2, std::atoi(argv[i + 1]));
        for (int k = i; k + 2 <= argc; ++k) argv[k] = argv[k + 2];
        argc -= 2;
        break;
    }
    hxkit::gServices = host::runtime::HostServices::Instance().Table();
    return hxbench::RunBenchmarks(argc, argv);
}
