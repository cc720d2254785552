// The host program on graphs of many devices: a chain of a generator,
// N inverters and an output at resolution 4, run by hxhost from reading the
// graph file to the end of its teardown (the process's whole life). The
// work per device is tiny, so the time shows how the host's own parsing,
// checking, ordering, building and teardown grow with the graph. The limit
// is the same run on a chain a tenth as long: "ratio" = time of N / time of
// N/10, allowed 12 (linear growth, with room for logarithmic factors);
// ours_ms also has a goal of its own, under 10 s for N = 100,000.
//
//   bench_graph_size [--small] [benchmark options]
//     --small   N = 10,000 instead of 100,000
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/RatioTiming.h"
#include "bench/Spawn.h"

namespace {

namespace fs = std::filesystem;

int gDevices = 100000;

// A chain graph file of `inverters` inverters between a generator and an
// output.
void WriteChain(const fs::path& path, int inverters) {
    std::ofstream out(path);
    out << "{ \"plugin\": \"" HX_PLUGIN_PATH "\",\n  \"world\": { \"extent\": [0, 0, 1, 1], \"resolution\": 4 },\n"
           "  \"devices\": [\n    { \"name\": \"g\", \"tag\": \"EXSG\" },\n";
    for (int i = 0; i < inverters; ++i) out << "    { \"name\": \"i" << i << "\", \"tag\": \"EXIV\" },\n";
    out << "    { \"name\": \"o\", \"tag\": \"EXSO\" }\n  ],\n  \"connections\": [\n"
           "    { \"from\": \"g\", \"to\": \"" << (inverters ? "i0" : "o") << "\" }";
    for (int i = 0; i < inverters; ++i)
        out << ",\n    { \"from\": \"i" << i << "\", \"to\": \"" << (i + 1 < inverters ? "i" + std::to_string(i + 1) : "o")
            << "\" }";
    out << "\n  ]\n}\n";
}

// Runs hxhost on the graph; false when it did not succeed.
bool RunHost(const fs::path& graph) {
    return hxbench::RunProgram({HX_HOST_PROGRAM, "run", graph.string(), "--no-pictures", "--quiet"});
}

void BM_ChainOfDevices(benchmark::State& state) {
    const fs::path folder = hxbench::ScratchFolder("hx_bench_chain");
    fs::create_directories(folder);
    const fs::path large = folder / "large.json", small = folder / "small.json";
    WriteChain(large, gDevices - 2);
    WriteChain(small, gDevices / 10 - 2);
    bool ok = true;
    hxbench::RunAgainstLimit(
        state, 12.0, [] {}, [&] { ok = RunHost(large) && ok; }, [&] { ok = RunHost(small) && ok; });
    if (!ok) state.SkipWithError("hxhost failed on a chain");
    state.counters["devices"] = gDevices;
    fs::remove_all(folder);
}

BENCHMARK(BM_ChainOfDevices)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (hxbench::TakeSmallFlag(argc, argv)) gDevices = 10000;
    return hxbench::RunBenchmarks(argc, argv);
}
