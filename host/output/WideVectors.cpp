#include "host/output/WideVectors.h"

#include <atomic>

#include "host/runtime/TestSwitches.h"

#if HX_WIDE_VECTORS
#include <cpuid.h>
#endif

namespace host::output {

namespace {

bool ProcessorRunsAvx2() {
#if HX_WIDE_VECTORS
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool avx = (c >> 28) & 1, systemSaves = (c >> 27) & 1;  // AVX, OSXSAVE
    if (!avx || !systemSaves) return false;
    // The system keeps the 128- and 256-bit halves of the registers (XCR0
    // bits 1 and 2) across switches of thread.
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6u) != 6u) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b >> 5) & 1;  // AVX2
#else
    return false;
#endif
}

}  // namespace

bool UseWideVectors() {
    // Asked once and kept: 0 not yet asked, 1 no, 2 yes. Threads that ask
    // at the same time get the same answer, whichever stores it.
    static std::atomic<int> known{0};
    int runs = known.load(std::memory_order_relaxed);
    if (runs == 0) {
        runs = ProcessorRunsAvx2() ? 2 : 1;
        known.store(runs, std::memory_order_relaxed);
    }
    return runs == 2 && !runtime::Switches().narrowVectors;
}

}  // namespace host::output
