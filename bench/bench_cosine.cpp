// The kit's cosine against the C library's cosf, over 2^20 arguments spread
// over [0, 100] (2^12 with --small). The kit's must be at least as fast
// (ratio at most 1): once called value by value, once over the whole array.
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/RatioTiming.h"
#include "kit/Cosine.h"

namespace {

int gCount = 1 << 20;

std::vector<float> Arguments() {
    std::vector<float> in(gCount);
    uint32_t s = 12345;
    for (float& x : in) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>(s >> 8) * (100.0f / 16777216.0f);
    }
    return in;
}

void LibraryLoop(const std::vector<float>& in, std::vector<float>& out) {
    for (int i = 0; i < gCount; ++i) out[i] = std::cos(in[i]);
    benchmark::DoNotOptimize(out.data());
}

void BM_CosScalarVsCosf(benchmark::State& state) {
    const std::vector<float> in = Arguments();
    std::vector<float> out(gCount);
    hxbench::RunAgainstLimit(
        state, 1.0, [] {},
        [&] {
            for (int i = 0; i < gCount; ++i) out[i] = hxkit::Cos(in[i]);
            benchmark::DoNotOptimize(out.data());
        },
        [&] { LibraryLoop(in, out); });
}

void BM_CosArrayVsCosf(benchmark::State& state) {
    const std::vector<float> in = Arguments();
    std::vector<float> out(gCount);
    hxbench::RunAgainstLimit(
        state, 1.0, [] {},
        [&] {
            hxkit::CosArray(in.data(), out.data(), gCount);
            benchmark::DoNotOptimize(out.data());
        },
        [&] { LibraryLoop(in, out); });
}

}  // namespace

BENCHMARK(BM_CosScalarVsCosf)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CosArrayVsCosf)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (hxbench::TakeSmallFlag(argc, argv)) gCount = 1 << 12;
    return hxbench::RunBenchmarks(argc, argv);
}
