#include "host/runtime/HostServices.h"

#include "host/runtime/HostPackets.h"
#include "kit/Services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <system_error>

#include <stdlib.h>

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
// Every block carries its size in front so that FreeMemory can count bytes.
struct BlockHeader {
    uint64_t size;
    uint64_t magic;
};
constexpr uint64_t kBlockMagic = 0x48584D454D424C4Bull;
constexpr uint64_t kCachedMagic = 0x48584D454D43414Eull;  // a kept block: freeing it again is an error

// mkdtemp: replaces the trailing XXXXXX of `pattern` and creates that folder.
bool MakeUniqueFolder(char* pattern) {
#if defined(_WIN32)
    // No mkdtemp here: creating a folder fails when the name is taken, so
    // fresh random names are tried until one is created.
    const size_t at = std::strlen(pattern) - 6;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint32_t bits = random();
        for (size_t i = 0; i < 6; ++i, bits /= 36)
            pattern[at + i] = "abcdefghijklmnopqrstuvwxyz0123456789"[bits % 36];
        std::error_code failed;
        if (std::filesystem::create_directory(pattern, failed)) return true;
    }
    return false;
#else
    return mkdtemp(pattern) != nullptr;
#endif
}
}  // namespace

std::recursive_mutex& HostLock() {
    static std::recursive_mutex lock;
    return lock;
}

HostServices& HostServices::Instance() {
    static HostServices services;
    return services;
}

HostServices::HostServices() {
    table_.AllocMemory = &AllocMemory;
    table_.FreeMemory = &FreeMemory;
    table_.CreatePacket = &CreatePacket;
    table_.NewDeviceId = &NewDeviceId;
    table_.DeviceChanged = &DeviceChanged;
    table_.ReportError = &ReportError;
    table_.EditDeviceParameters = nullptr;
    table_.DeviceAction = nullptr;
    table_.pagingFolder[0] = '\0';
    // The host's own copy of the kit calls the host through this table too.
    if (!hxkit::gServices) hxkit::gServices = &table_;
}

HostServices::~HostServices() {
    EmptyCache();
    if (!ownedPagingFolder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(ownedPagingFolder_, ignored);
    }
}

bool HostServices::EnsurePagingFolder() {
    if (table_.pagingFolder[0] != '\0') return true;
    std::error_code failed;
    std::filesystem::path base = std::filesystem::temp_directory_path(failed);
    if (failed) base = "/tmp";
    std::string pattern = (base / "hxhost-paging-XXXXXX").string();
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (!MakeUniqueFolder(text.data())) return false;
    std::string folder(text.data());
    if (!SetPagingFolder(folder)) {
        std::filesystem::remove(folder, failed);
        return false;
    }
    ownedPagingFolder_ = folder;
    return true;
}

bool HostServices::CacheServes(uint32_t size) const {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    for (void* kept : cache_)
        if (static_cast<BlockHeader*>(kept)->size == size) return true;
    return false;
}

void HostServices::EmptyCache() {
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

namespace {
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

void* HX_CALL HostServices::AllocMemory(uint32_t size) {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    HostServices& self = Instance();
    if (self.allocationHook_) self.allocationHook_(size);
    void* raw = nullptr;
    // The newest kept block of this size: the one most likely still in cache.
    for (size_t i = self.cache_.size(); i-- > 0;) {
        auto* kept = static_cast<BlockHeader*>(self.cache_[i]);
        if (kept->size != size) continue;
        self.cache_.erase(self.cache_.begin() + static_cast<std::ptrdiff_t>(i));
        self.cachedBytes_ -= size;
        HX_UNPOISON(kept + 1, size);
        raw = kept;
        break;
    }
    if (!raw) {
        // The limit counts kept blocks too; they are the first to go.
        const int64_t cached = static_cast<int64_t>(self.cachedBytes_);
        if (self.blockLimit_ >= 0 && self.liveBytes_ + cached + static_cast<int64_t>(size) > self.blockLimit_)
            self.EmptyCache();
        if (self.blockLimit_ >= 0 && self.liveBytes_ + static_cast<int64_t>(size) > self.blockLimit_) {
            ++self.failedAllocations_;
            return nullptr;
        }
        raw = FreshBlock(size);
        if (!raw && !self.cache_.empty()) {
            // Kept blocks are the first thing to give up when memory runs out.
            self.EmptyCache();
            raw = FreshBlock(size);
        }
        if (!raw) {
            ++self.failedAllocations_;
            return nullptr;
        }
    }
    auto* header = static_cast<BlockHeader*>(raw);
    header->size = size;
    header->magic = kBlockMagic;
    ++self.liveBlocks_;
    self.liveBytes_ += size;
    return header + 1;
}

void HX_CALL HostServices::FreeMemory(void* block) {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    if (!block) return;
    HostServices& self = Instance();
    auto* header = static_cast<BlockHeader*>(block) - 1;
    if (header->magic == kCachedMagic) {
        std::fprintf(stderr, "host: FreeMemory called twice with one block\n");
        std::abort();
    }
    if (header->magic != kBlockMagic) {
        std::fprintf(stderr, "host: FreeMemory called with a block it did not allocate\n");
        std::abort();
    }
    --self.liveBlocks_;
    self.liveBytes_ -= static_cast<int64_t>(header->size);
    if (header->size < kSmallestCached || header->size > kCacheBytes) {
        header->magic = 0;
        std::free(header);
        return;
    }
    header->magic = kCachedMagic;
    self.cache_.push_back(header);
    self.cachedBytes_ += header->size;
    HX_POISON(header + 1, header->size);
    while (self.cache_.size() > kCacheBlocks || self.cachedBytes_ > kCacheBytes) {
        auto* oldest = static_cast<BlockHeader*>(self.cache_.front());
        self.cache_.erase(self.cache_.begin());
        self.cachedBytes_ -= oldest->size;
        HX_UNPOISON(oldest + 1, oldest->size);
        oldest->magic = 0;
        std::free(oldest);
    }
}

HXPacket* HX_CALL HostServices::CreatePacket(int32_t type) {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    HostServices& self = Instance();
    return self.packetFactory_ ? self.packetFactory_(type) : MakePacket(type);
}

int32_t HX_CALL HostServices::NewDeviceId() {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    return ++Instance().lastDeviceId_;
}

void HX_CALL HostServices::DeviceChanged(Device*) {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    ++Instance().deviceChanged_;
}

void HX_CALL HostServices::ReportError(int32_t, const char* text) {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    HostServices& self = Instance();
    self.errors_.emplace_back(text ? text : "");
    if (self.printErrors_) std::fprintf(stderr, "plug-in error: %s\n", text ? text : "");
}

int32_t HX_CALL HostServices::EditDeviceParameters(Device* device) {
    HostServices& self = Instance();
    return self.editor_ ? self.editor_(device) : 0;
}

void HX_CALL HostServices::DeviceAction(Device* device) {
    HostServices& self = Instance();
    if (self.action_) self.action_(device);
}

void HostServices::SetEditor(std::function<int32_t(Device*)> editor) {
    editor_ = std::move(editor);
    table_.EditDeviceParameters = editor_ ? &EditDeviceParameters : nullptr;
}

void HostServices::SetDeviceAction(std::function<void(Device*)> action) {
    action_ = std::move(action);
    table_.DeviceAction = action_ ? &DeviceAction : nullptr;
}

bool HostServices::SetPagingFolder(const std::string& folder) {
    std::string text = folder;
    if (!text.empty() && text.back() != '/' && text.back() != '\\') text += '/';
    if (text.size() + 1 > sizeof(table_.pagingFolder)) return false;
    std::memcpy(table_.pagingFolder, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace host::runtime
