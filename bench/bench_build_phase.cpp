// The host's build phase against what it cannot avoid: a generator ->
// inverter -> output graph built in full mode, first Build to last, against
// 1.2 x (the sum of the devices' own Compute times, measured inside the same
// builds, plus one plane copy per connection). "ratio" = build phase / that
// limit; at most 1 meets the goal. Writing the pictures of the result is
// timed on its own.
//
//   bench_build_phase [--small] [benchmark options]
//     --small   256 x 256 samples instead of 4096 x 4096
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioTiming.h"
#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "devices/Inverter.h"
#include "devices/SimpleGenerator.h"
#include "devices/SimpleOutput.h"
#include "host/graph/Graph.h"
#include "host/output/Formats.h"
#include "host/output/Pictures.h"
#include "host/runtime/HostBuildContext.h"
#include "host/runtime/HostServices.h"
#include "kit/Services.h"

namespace {

using Clock = std::chrono::steady_clock;

int gSize = 4096;
double gComputeSeconds = 0.0;  // summed over the timed devices' Compute calls

// A sample device whose Compute is timed from the inside.
template <class Base>
class Timed : public Base {
public:
    bool Compute(BuildContext* context) override {
        Clock::time_point start = Clock::now();
        bool result = Base::Compute(context);
        gComputeSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        return result;
    }
};

template <class T>
Device* HX_CALL Make() {
    return new Timed<T>();
}
void HX_CALL Delete(Device* device) { delete device; }

DeviceDescriptor Descriptor(DeviceFactory factory) {
    DeviceDescriptor d{};
    d.factory = factory;
    d.deleter = &Delete;
    return d;
}

struct Chain {
    host::graph::Graph graph;
    host::graph::NodeId generator, inverter, output;
    Chain() {
        generator = graph.Add(Descriptor(&Make<SimpleGenerator>));
        inverter = graph.Add(Descriptor(&Make<Inverter>));
        output = graph.Add(Descriptor(&Make<SimpleOutput>));
        graph.Connect(generator, 0, inverter);
        graph.Connect(inverter, 0, output);
    }
};

host::runtime::HostBuildContext FullBuild() {
    host::runtime::WorldSection section;
    section.x1 = 100.0f;
    section.y1 = 100.0f;
    return host::runtime::HostBuildContext(section, gSize, ModeFull);
}

// One plane copy as a connection makes it: a fresh block from the host, the
// samples copied in, the block given back.
double PlaneCopySeconds(const std::vector<float>& plane) {
    GlobalAccess* services = host::runtime::HostServices::Instance().Table();
    uint32_t bytes = static_cast<uint32_t>(plane.size() * sizeof(float));
    Clock::time_point start = Clock::now();
    void* copy = services->AllocMemory(bytes);
    std::memcpy(copy, plane.data(), bytes);
    benchmark::DoNotOptimize(copy);
    benchmark::ClobberMemory();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    services->FreeMemory(copy);
    return seconds;
}

void BM_BuildPhase(benchmark::State& state) {
    const int connections = 2;
    std::vector<float> plane(static_cast<size_t>(gSize) * static_cast<size_t>(gSize), 0.5f);
    double build = 0.0, compute = 0.0, copies = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto chain = std::make_unique<Chain>();
        host::runtime::HostBuildContext context = FullBuild();
        gComputeSeconds = 0.0;
        state.ResumeTiming();

        Clock::time_point start = Clock::now();
        for (host::graph::NodeId node : {chain->generator, chain->inverter, chain->output})
            benchmark::DoNotOptimize(chain->graph.Get(node)->Build(&context));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();

        state.PauseTiming();
        if (!chain->graph.Get(chain->output)->GetOutputData(ModeFull)) state.SkipWithError("no result");
        build += seconds;
        compute += gComputeSeconds;
        for (int i = 0; i < connections; ++i) copies += PlaneCopySeconds(plane);
        chain.reset();
        state.ResumeTiming();
    }
    double limit = 1.2 * (compute + copies);
    state.counters["ratio"] = limit > 0.0 ? build / limit : 0.0;
    double n = static_cast<double>(state.iterations());
    state.counters["build_ms"] = 1e3 * build / n;
    state.counters["compute_ms"] = 1e3 * compute / n;
    state.counters["copies_ms"] = 1e3 * copies / n;
    state.counters["samples"] = static_cast<double>(gSize) * gSize;
}

// Writing the three pictures of one result, reported on its own.
void BM_WritePictures(benchmark::State& state) {
    Chain chain;
    host::runtime::HostBuildContext context = FullBuild();
    for (host::graph::NodeId node : {chain.generator, chain.inverter, chain.output})
        chain.graph.Get(node)->Build(&context);
    HXPacket* result = chain.graph.Get(chain.output)->GetOutputData(ModeFull);
    host::output::HeightView view;
    std::string error;
    if (!host::output::ViewOfPacket(result, view, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "hx_bench_pictures";
    std::filesystem::create_directories(folder);
    auto files = host::output::PictureFileNames(folder.string(), "bench");
    host::output::PictureRequest request;
    request.formats = host::output::FormatHeight16 | host::output::FormatRaw | host::output::FormatRelief;
    std::vector<std::string> written;
    for (auto _ : state)
        if (!host::output::WritePictures(files, view, request, written, error))
            state.SkipWithError(error.c_str());
    std::filesystem::remove_all(folder);
    state.counters["samples"] = static_cast<double>(gSize) * gSize;
}

BENCHMARK(BM_BuildPhase)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePictures)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (hxbench::TakeSmallFlag(argc, argv)) gSize = 256;
    hxkit::gServices = host::runtime::HostServices::Instance().Table();
    return hxbench::RunBenchmarks(argc, argv);
}
