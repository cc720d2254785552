// Times an operation against its limit in the same run. Each benchmark
// iteration runs the limit once and the operation once (alternating which
// goes first), so that both see the same machine state; the iteration time
// reported is the operation's, and the counters give the fastest time of
// each and their ratio (operation / limit).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "host/runtime/HostServices.h"
#include "kit/ParallelLoop.h"
#include "contract/GlobalAccess.h"

#if defined(_WIN32)
#include <process.h>
#include <stdlib.h>
#else
#include <unistd.h>
#endif

namespace hxbench {

// Removes "--small" from argv; true when it was there.
inline bool TakeSmallFlag(int& argc, char** argv) {
    bool small = false;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--small") == 0) {
            small = true;
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    return small;
}

// Runs the benchmarks of the program with the remaining arguments.
inline int RunBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// A plane of `count` floats from the host's block services, every page
// already written: the warm memory a copy-based limit copies from and into,
// of the same kind as the packets' samples. It is written on the threads
// HX_THREADS asks for, shared out as the kit's loops share theirs, as a
// device or a host's copy first touches a fresh plane.
class WarmPlane {
public:
    WarmPlane(size_t count, float value) : count_(count) {
        data_ = static_cast<float*>(host::runtime::HostServices::Instance().Table()->AllocMemory(
            static_cast<uint32_t>(count * sizeof(float))));
        float* data = data_;
        hxkit::ParallelFor(static_cast<int64_t>(count), hxkit::kStreamBlock, hxkit::kStreamMinPerThread,
                           [=](int64_t begin, int64_t end) {
                               for (int64_t i = begin; i < end; ++i) data[i] = value;
                           });
    }
    ~WarmPlane() { host::runtime::HostServices::Instance().Table()->FreeMemory(data_); }
    WarmPlane(const WarmPlane&) = delete;
    WarmPlane& operator=(const WarmPlane&) = delete;
    float* data() { return data_; }
    size_t size() const { return count_; }

private:
    size_t count_;
    float* data_;
};

// A scratch folder of this process under the system's temporary folder:
// benchmarks run at the same time (by other users of the machine too) never
// write into or remove each other's files.
inline std::filesystem::path ScratchFolder(const std::string& name) {
#if defined(_WIN32)
    const long long id = static_cast<long long>(_getpid());
#else
    const long long id = static_cast<long long>(::getpid());
#endif
    return std::filesystem::temp_directory_path() / (name + "_" + std::to_string(id));
}

// ---- thread counts --------------------------------------------------------

// Sets HX_THREADS, which the kit's parallel loop reads at every loop.
inline void UseThreads(int64_t threads) {
    const std::string text = std::to_string(threads);
#if defined(_WIN32)
    _putenv_s("HX_THREADS", text.c_str());
#else
    setenv("HX_THREADS", text.c_str(), 1);
#endif
}

// 1, 2 and the cores of the affinity mask (T), as benchmark arguments:
// every benchmark that uses threads reports these three.
inline void ThreadArguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("threads");
    const int64_t all = hxkit::AffinityCores();
    benchmark->Arg(1);
    if (all >= 2) benchmark->Arg(2);
    if (all > 2) benchmark->Arg(all);
}

// A copy of `count` floats into memory already written, on the threads
// HX_THREADS asks for, shared out as the kit's loops share theirs: the
// limit of a kernel that streams through memory.
inline void CopyPlane(float* to, const float* from, int64_t count) {
    hxkit::ParallelFor(count, hxkit::kStreamBlock, hxkit::kStreamMinPerThread, [=](int64_t begin, int64_t end) {
        std::memcpy(to + begin, from + begin, static_cast<size_t>(end - begin) * sizeof(float));
    });
}

// prepare() runs untimed before each timed call of either function.
template <class Prepare, class Operation, class Limit>
void RunAgainstLimit(benchmark::State& state, double allowedRatio, Prepare&& prepare,
                     Operation&& operation, Limit&& limit) {
    using Clock = std::chrono::steady_clock;
    double bestOperation = std::numeric_limits<double>::infinity();
    double bestLimit = std::numeric_limits<double>::infinity();
    bool limitFirst = true;
    auto timeOne = [&](auto&& function) {
        prepare();
        const auto start = Clock::now();
        function();
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        double operationTime;
        if (limitFirst) {
            bestLimit = std::min(bestLimit, timeOne(limit));
            operationTime = timeOne(operation);
        } else {
            operationTime = timeOne(operation);
            bestLimit = std::min(bestLimit, timeOne(limit));
        }
        limitFirst = !limitFirst;
        bestOperation = std::min(bestOperation, operationTime);
        state.SetIterationTime(operationTime);
    }
    state.counters["ours_ms"] = bestOperation * 1e3;
    state.counters["limit_ms"] = bestLimit * 1e3;
    state.counters["ratio"] = bestOperation / bestLimit;
    state.counters["allowed"] = allowedRatio;
}

}  // namespace hxbench
