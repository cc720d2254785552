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
#include <limits>

#if defined(__GLIBC__)
#include <malloc.h>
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

// Makes the C library's allocator serve every block from its heap and keep
// freed blocks there, as a host with its own memory pool would. Without it,
// every plane of 64 MiB comes fresh from the system and the page faults of
// its first touch outweigh the work being measured.
inline void KeepFreedMemoryWarm() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#endif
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
