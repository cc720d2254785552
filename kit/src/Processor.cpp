#include "kit/Processor.h"

#include <atomic>

namespace hxkit {

bool ProcessorHasAvx2() {
#if defined(__GNUC__) && !defined(_WIN32) && (defined(__x86_64__) || defined(__i386__))
    // Asked once and kept: 0 not yet asked, 1 no, 2 yes. Threads that ask
    // at the same time get the same answer, whichever stores it.
    static std::atomic<int> known{0};
    int answer = known.load(std::memory_order_relaxed);
    if (answer == 0) {
        __builtin_cpu_init();
        answer = __builtin_cpu_supports("avx2") ? 2 : 1;
        known.store(answer, std::memory_order_relaxed);
    }
    return answer == 2;
#else
    return false;
#endif
}

}  // namespace hxkit
