// The host's sample blocks: what the services table's AllocMemory and
// FreeMemory hand out and take back. Freed blocks of at least
// kSmallestCached bytes are kept (up to kCacheBlocks blocks and kCacheBytes
// bytes, the oldest going first) and handed out again for a request of
// exactly their size, so that a packet copy writes into memory that is
// already mapped; in the sanitizer build a kept block is poisoned until it
// is handed out again. Counters tell tests that nothing leaks, and the
// memory budget what is held. One instance per process, under HostLock().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host::runtime {

class SampleBlocks {
public:
    static SampleBlocks& Instance();

    // A block of `size` bytes, or null when the switches' block limit or
    // the system refuses it (kept blocks are given up first).
    void* Allocate(uint32_t size);
    // Takes a block back; aborts on a block it did not hand out or one
    // freed already.
    void Free(void* block);

    // Blocks handed out and not yet freed, and bytes in them. Kept blocks
    // are not counted here.
    int64_t LiveBlocks() const { return liveBlocks_; }
    int64_t LiveBytes() const { return liveBytes_; }
    // The most bytes in live blocks at any time since the last ResetPeak.
    int64_t PeakBytes() const { return peakBytes_; }
    void ResetPeak() { peakBytes_ = liveBytes_; }
    // Allocations answered with null (the limit, or no memory left).
    int64_t FailedAllocations() const { return failedAllocations_; }

    static constexpr uint32_t kSmallestCached = 64u << 10;
    static constexpr size_t kCacheBlocks = 16;
    static constexpr uint64_t kCacheBytes = uint64_t(2) << 30;
    int64_t CachedBlocks() const { return static_cast<int64_t>(cache_.size()); }
    uint64_t CachedBytes() const { return cachedBytes_; }
    // Whether a request of `size` bytes would be served from the kept blocks.
    bool CacheServes(uint32_t size) const;
    // Gives every kept block back to the system.
    void EmptyCache();

private:
    SampleBlocks() = default;
    ~SampleBlocks();

    int64_t liveBlocks_ = 0;
    int64_t liveBytes_ = 0;
    int64_t peakBytes_ = 0;
    int64_t failedAllocations_ = 0;
    std::vector<void*> cache_;  // headers of kept blocks, oldest first
    uint64_t cachedBytes_ = 0;
};

}  // namespace host::runtime
