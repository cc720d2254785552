#include "host/validate/Memory.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include "host/platform/WindowsApi.h"
#include <psapi.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define HX_VALIDATE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HX_VALIDATE_ASAN 1
#endif
#endif

#if defined(HX_VALIDATE_ASAN)
#include <sanitizer/lsan_interface.h>

namespace {
bool gLeakCheckWanted = true;
}

// LeakSanitizer asks this before every leak check; a child turns the check
// at its exit off and runs one only where a check asks for it.
extern "C" int __lsan_is_turned_off() { return gLeakCheckWanted ? 0 : 1; }
#endif

namespace host::validate {

bool UnderAddressSanitizer() {
#if defined(HX_VALIDATE_ASAN)
    return true;
#else
    return false;
#endif
}

uint64_t PeakMemory() {
    if (UnderAddressSanitizer()) return 0;
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<uint64_t>(counters.PeakWorkingSetSize);
#else
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
#endif
}

void LimitGrowth(uint64_t bytes) {
#if defined(_WIN32)
    (void)bytes;
#else
    if (UnderAddressSanitizer()) return;
    // The address space now, from the first field of /proc/self/statm.
    unsigned long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return;
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    if (!read) return;
    const uint64_t now = static_cast<uint64_t>(pages) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // Room above the bound, so that a plug-in allocating a little more than
    // it should is reported by the measurement, not by a failed allocation.
    const uint64_t limit = now + 2 * bytes;
    struct rlimit current {};
    if (getrlimit(RLIMIT_AS, &current) != 0) return;
    if (current.rlim_max != RLIM_INFINITY && current.rlim_max < limit) return;
    if (limit > static_cast<uint64_t>(static_cast<rlim_t>(-1) / 2)) return;  // 32-bit rlim_t
    struct rlimit next = current;
    next.rlim_cur = static_cast<rlim_t>(limit);
    setrlimit(RLIMIT_AS, &next);
#endif
}

std::string AllocatorLimitOptions(uint64_t bytes) {
    if (!UnderAddressSanitizer()) return {};
    return "max_allocation_size_mb=" + std::to_string((bytes + (1u << 20) - 1) >> 20);
}

bool SanitizerFindsLeaks() {
#if defined(HX_VALIDATE_ASAN)
    gLeakCheckWanted = true;
    const bool found = __lsan_do_recoverable_leak_check() != 0;
    gLeakCheckWanted = false;
    return found;
#else
    return false;
#endif
}

void QuietLeaksAtExit() {
#if defined(HX_VALIDATE_ASAN)
    gLeakCheckWanted = false;
#endif
}

}  // namespace host::validate
