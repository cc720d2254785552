#include "host/runtime/SampleBlocks.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "host/runtime/HostLock.h"
#include "host/runtime/TestSwitches.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define HX_POISON(start, size) ASAN_POISON_MEMORY_REGION(start, size)
#define HX_UNPOISON(start, size) ASAN_UNPOISON_MEMORY_REGION(start, size)
#else
#define HX_POISON(start, size) ((void)(start), (void)(size))
#define HX_UNPOISON(start, size) ((void)(start), (void)(size))
#endif

namespace host::runtime {

namespace {
// Every block carries its size in front so that Free can count bytes.
struct BlockHeader {
    uint64_t size;
    uint64_t magic;
};
constexpr uint64_t kBlockMagic = 0x48584D454D424C4Bull;
constexpr uint64_t kCachedMagic = 0x48584D454D43414Eull;  // a kept block: freeing it again is an error

// A fresh block. Big ones start on a 2 MiB boundary and ask for huge pages,
// so that the first touch of a plane takes a few hundred page faults, not
// tens of thousands.
void* FreshBlock(uint32_t size) {
    const size_t bytes = sizeof(BlockHeader) + size;
#if defined(__linux__)
    constexpr size_t kHugePage = size_t(2) << 20;
    if (size >= 2 * kHugePage) {
        void* raw = nullptr;
        if (posix_memalign(&raw, kHugePage, bytes) != 0) return nullptr;
        madvise(raw, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
        return raw;
    }
#endif
    return std::malloc(bytes);
}
}  // namespace

SampleBlocks& SampleBlocks::Instance() {
    static SampleBlocks blocks;
    return blocks;
}

SampleBlocks::~SampleBlocks() { EmptyCache(); }

bool SampleBlocks::CacheServes(uint32_t size) const {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    for (void* kept : cache_)
        if (static_cast<BlockHeader*>(kept)->size == size) return true;
    return false;
}

void SampleBlocks::EmptyCache() {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    for (void* kept : cache_) {
        auto* header = static_cast<BlockHeader*>(kept);
        HX_UNPOISON(header + 1, header->size);
        header->magic = 0;
        std::free(header);
    }
    cache_.clear();
    cachedBytes_ = 0;
}

void* SampleBlocks::Allocate(uint32_t size) {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    const TestSwitches& switches = Switches();
    if (switches.allocationObserver) switches.allocationObserver(size);
    void* raw = nullptr;
    // The newest kept block of this size: the one most likely still in cache.
    for (size_t i = cache_.size(); i-- > 0;) {
        auto* kept = static_cast<BlockHeader*>(cache_[i]);
        if (kept->size != size) continue;
        cache_.erase(cache_.begin() + static_cast<std::ptrdiff_t>(i));
        cachedBytes_ -= size;
        HX_UNPOISON(kept + 1, size);
        raw = kept;
        break;
    }
    if (!raw) {
        // The limit counts kept blocks too; they are the first to go.
        const int64_t limit = switches.blockLimit;
        const int64_t cached = static_cast<int64_t>(cachedBytes_);
        if (limit >= 0 && liveBytes_ + cached + static_cast<int64_t>(size) > limit) EmptyCache();
        if (limit >= 0 && liveBytes_ + static_cast<int64_t>(size) > limit) {
            ++failedAllocations_;
            return nullptr;
        }
        raw = FreshBlock(size);
        if (!raw && !cache_.empty()) {
            // Kept blocks are the first thing to give up when memory runs out.
            EmptyCache();
            raw = FreshBlock(size);
        }
        if (!raw) {
            ++failedAllocations_;
            return nullptr;
        }
    }
    auto* header = static_cast<BlockHeader*>(raw);
    header->size = size;
    header->magic = kBlockMagic;
    ++liveBlocks_;
    liveBytes_ += size;
    if (liveBytes_ > peakBytes_) peakBytes_ = liveBytes_;
    return header + 1;
}

void SampleBlocks::Free(void* block) {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    if (!block) return;
    auto* header = static_cast<BlockHeader*>(block) - 1;
    if (header->magic == kCachedMagic) {
        std::fprintf(stderr, "host: FreeMemory called twice with one block\n");
        std::abort();
    }
    if (header->magic != kBlockMagic) {
        std::fprintf(stderr, "host: FreeMemory called with a block it did not allocate\n");
        std::abort();
    }
    --liveBlocks_;
    liveBytes_ -= static_cast<int64_t>(header->size);
    if (header->size < kSmallestCached || header->size > kCacheBytes) {
        header->magic = 0;
        std::free(header);
        return;
    }
    header->magic = kCachedMagic;
    cache_.push_back(header);
    cachedBytes_ += header->size;
    HX_POISON(header + 1, header->size);
    while (cache_.size() > kCacheBlocks || cachedBytes_ > kCacheBytes) {
        auto* oldest = static_cast<BlockHeader*>(cache_.front());
        cache_.erase(cache_.begin());
        cachedBytes_ -= oldest->size;
        HX_UNPOISON(oldest + 1, oldest->size);
        oldest->magic = 0;
        std::free(oldest);
    }
}

}  // namespace host::runtime
