// The real command: `hxhost run` of examples/masked-noise.json at 4096 and
// 8192 samples a side (256 with --small), in a fresh process each time,
// building and writing the default files into a new folder, on one thread
// and on every core (HX_THREADS).
//
// The limit, timed in the same iterations, is a fresh process of this
// program doing what no run of the graph can avoid: it first-touches the
// three distinct result planes (noise, rings, the inverted result) by
// filling them, copies each once (into the next), both on the threads the
// run may use, and writes files of the sizes the run writes (found in its
// summary) from those planes' bytes with plain writes, each file on a
// thread of its own when threads are allowed, as the host writes them.
// Process start and teardown count on both sides. The ratio is of the
// fastest of three runs of each. Goal: ratio <= 1.5 on one thread, <= 2.0
// on every core.
//
//   bench_run_command [--small] [benchmark options]
//
// The program also runs as the limit's process:
//   bench_run_command --limit SIDE FOLDER BYTES...
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/RatioTiming.h"
#include "bench/Spawn.h"

namespace {

namespace fs = std::filesystem;

std::string gSelf;  // this program, for the limit's process

fs::path Scratch() { return hxbench::ScratchFolder("hx_bench_run"); }

// The example graph at `side` samples a side.
fs::path WriteGraph(int64_t side) {
    std::ifstream in(HX_SOURCE_DIR "/examples/masked-noise.json");
    nlohmann::json graph = nlohmann::json::parse(in);
    graph["world"]["resolution"] = side;
    const fs::path path = Scratch() / ("masked-noise-" + std::to_string(side) + ".json");
    std::ofstream(path) << graph.dump(2);
    return path;
}

// The sizes of the files a run writes, from its summary.
std::vector<uint64_t> FileSizes(const fs::path& summary) {
    std::vector<uint64_t> sizes;
    std::ifstream in(summary);
    const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded() || !json.contains("outputs")) return sizes;
    for (const auto& output : json["outputs"])
        for (const auto& file : output["files"]) sizes.push_back(file["bytes"].get<uint64_t>());
    return sizes;
}

// The limit's process: see the header.
int Limit(int argc, char** argv) {
    const int64_t side = std::atoll(argv[2]);
    const fs::path folder = argv[3];
    const size_t count = static_cast<size_t>(side) * static_cast<size_t>(side);
    std::vector<std::unique_ptr<hxbench::WarmPlane>> planes;
    for (int k = 0; k < 3; ++k) planes.push_back(std::make_unique<hxbench::WarmPlane>(count, 0.25f * k));
    for (int k = 0; k < 3; ++k)
        hxbench::CopyPlane(planes[(k + 1) % 3]->data(), planes[k]->data(), static_cast<int64_t>(count));
    const size_t planeBytes = count * sizeof(float);
    std::vector<char> failed(static_cast<size_t>(argc - 4), 0);
    auto write = [&](int i) {
        const std::string path = (folder / ("file" + std::to_string(i))).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            failed[static_cast<size_t>(i)] = 1;
            return;
        }
        const char* bytes = reinterpret_cast<const char*>(planes[static_cast<size_t>(i) % 3]->data());
        uint64_t left = std::strtoull(argv[4 + i], nullptr, 10), at = 0;
        while (left > 0) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, size_t(1) << 20));
            const size_t from = static_cast<size_t>(at % planeBytes);
            const ssize_t done = ::write(fd, bytes + from, std::min(chunk, planeBytes - from));
            if (done <= 0) {
                failed[static_cast<size_t>(i)] = 1;
                break;
            }
            left -= static_cast<uint64_t>(done);
            at += static_cast<uint64_t>(done);
        }
        if (::close(fd) != 0) failed[static_cast<size_t>(i)] = 1;
    };
    const int files = argc - 4;
    if (hxkit::ThreadsAsked() > 1) {
        std::vector<std::thread> threads;
        for (int i = 0; i < files; ++i) threads.emplace_back(write, i);
        for (std::thread& thread : threads) thread.join();
    } else {
        for (int i = 0; i < files; ++i) write(i);
    }
    return std::count(failed.begin(), failed.end(), 1) == 0 ? 0 : 1;
}

void BM_RunCommand(benchmark::State& state) {
    const int64_t side = state.range(0);
    const int64_t threads = state.range(1);
    hxbench::UseThreads(threads);
    fs::create_directories(Scratch());
    const fs::path graph = WriteGraph(side), out = Scratch() / "out", summary = Scratch() / "summary.json";
    fs::remove_all(out);
    const std::vector<std::string> run{HX_HOST_PROGRAM, "run", graph.string(), "--plugin", HX_PLUGIN_PATH,
                                       "--out", out.string(), "--quiet"};
    std::vector<std::string> first = run;
    first.insert(first.end(), {"--summary", summary.string()});
    if (!hxbench::RunProgram(first)) {
        state.SkipWithError("hxhost run failed");
        return;
    }
    const std::vector<uint64_t> sizes = FileSizes(summary);
    std::vector<std::string> limit{gSelf, "--limit", std::to_string(side), out.string()};
    for (uint64_t size : sizes) limit.push_back(std::to_string(size));
    bool ok = !sizes.empty();
    hxbench::RunAgainstLimit(
        state, threads == 1 ? 1.5 : 2.0,
        [&] {
            fs::remove_all(out);
            fs::create_directories(out);
        },
        [&] { ok = hxbench::RunProgram(run) && ok; },
        [&] { ok = hxbench::RunProgram(limit) && ok; });
    if (!ok) state.SkipWithError("a run failed");
    state.counters["side"] = static_cast<double>(side);
    fs::remove_all(Scratch());
}

}  // namespace

int main(int argc, char** argv) {
    gSelf = fs::absolute(argv[0]).string();
    if (argc >= 4 && std::strcmp(argv[1], "--limit") == 0) return Limit(argc, argv);
    const bool small = hxbench::TakeSmallFlag(argc, argv);
    auto* benchmark = benchmark::RegisterBenchmark("BM_RunCommand", BM_RunCommand);
    benchmark->ArgNames({"side", "threads"})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    const int64_t all = hxkit::AffinityCores();
    for (int64_t side : small ? std::vector<int64_t>{256} : std::vector<int64_t>{4096, 8192}) {
        benchmark->Args({side, 1});
        if (all > 1) benchmark->Args({side, all});
    }
    return hxbench::RunBenchmarks(argc, argv);
}
