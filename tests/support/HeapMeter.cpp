/*
 * Replaces the program's global new and delete so that, while a meter runs, each block's size is
 * added to or taken from a running total. Growth here and the host's allocation observer both lead
 * to Note, which adds the host heap's growth and keeps the highest sum. The totals are shared
 * globals that a new meter resets, so one meter must end before the next starts.
 */
#include "tests/support/HeapMeter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

#include "host/runtime/SampleBlocks.h"
#include "host/runtime/TestSwitches.h"

namespace {

std::size_t BlockSize(void* block) {
#if defined(_WIN32)
    return _msize(block);
#else
    return malloc_usable_size(block);
#endif
}

// Plain malloc and free underneath, so that every form of new and delete
// still pairs with the library's own; only the counting is added, and only
// while a meter runs.
bool gCounting = false;
int64_t gLive = 0;
int64_t gPeak = 0;
int64_t gHostBase = 0;

// Both heaps together, plus a host block about to be taken.
void Note(int64_t extra) {
    // With 100 bytes live here, host growth of 50 and 30 about to be taken, the candidate peak is
    // 180.
    const int64_t host = host::runtime::SampleBlocks::Instance().LiveBytes() - gHostBase;
    const int64_t total = gLive + host + extra;
    if (total > gPeak) gPeak = total;
}

void Grow(int64_t bytes) {
    gLive += bytes;
    Note(0);
}

void* Allocate(std::size_t size) {
    // malloc(0) may return null, which would look like exhaustion here, so an empty request takes
    // one byte.
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    if (gCounting) Grow(static_cast<int64_t>(BlockSize(block)));
    return block;
}

void Release(void* block) noexcept {
    if (!block) return;
    // The size must be read before the free. A block older than the meter is subtracted too, so
    // gLive can drop below zero.
    if (gCounting) gLive -= static_cast<int64_t>(BlockSize(block));
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }

namespace hxtest {

HeapMeter::HeapMeter() {
    gLive = 0;
    gPeak = 0;
    gHostBase = host::runtime::SampleBlocks::Instance().LiveBytes();
    host::runtime::Switches().allocationObserver = [](uint32_t size) { Note(static_cast<int64_t>(size)); };
    // Turned on last, so nothing allocated during the setup above is counted.
    gCounting = true;
}

HeapMeter::~HeapMeter() {
    gCounting = false;
    host::runtime::Switches().allocationObserver = nullptr;
}

int64_t HeapMeter::Peak() const { return gPeak; }

}  // namespace hxtest
