// The host's services table and the bookkeeping behind it. One instance per
// process (the table's entries are plain functions); tests read the counters
// to prove that nothing leaks and that the kit called what it should.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "contract/GlobalAccess.h"

namespace host::runtime {

// One lock over the host's process-wide bookkeeping (blocks, packets,
// identifiers, error texts), so that graphs can be built on two threads at
// once. Held only inside the host's own functions, never around a call
// into the plug-in.
std::recursive_mutex& HostLock();

class HostServices {
public:
    static HostServices& Instance();

    // The table handed to SetupGlobalAccess. Entries 22 and 24 are null
    // until an editor or an action is set.
    GlobalAccess* Table() { return &table_; }

    // Blocks from AllocMemory not yet freed, and bytes in them. Freed
    // blocks kept for reuse are not counted here.
    int64_t LiveBlocks() const { return liveBlocks_; }
    int64_t LiveBytes() const { return liveBytes_; }

    // Freed blocks of at least kSmallestCached bytes are kept (up to
    // kCacheBlocks blocks and kCacheBytes bytes, the oldest going first) and
    // handed out again for a request of exactly their size, so that a packet
    // copy writes into memory that is already mapped. In the sanitizer
    // build a kept block is poisoned until it is handed out again.
    static constexpr uint32_t kSmallestCached = 64u << 10;
    static constexpr size_t kCacheBlocks = 16;
    static constexpr uint64_t kCacheBytes = uint64_t(2) << 30;
    int64_t CachedBlocks() const { return static_cast<int64_t>(cache_.size()); }
    uint64_t CachedBytes() const { return cachedBytes_; }
    // Whether a request of `size` bytes would be served from the kept blocks.
    bool CacheServes(uint32_t size) const;
    // Gives every kept block back to the system.
    void EmptyCache();
    int64_t DeviceChangedCalls() const { return deviceChanged_; }
    const std::vector<std::string>& Errors() const { return errors_; }
    void ClearErrors() { errors_.clear(); }
    // Whether ReportError also prints to standard error (default true).
    void SetPrintErrors(bool print) { printErrors_ = print; }

    // The parameter editor behind EditDeviceParameters; an empty function
    // leaves the entry null.
    void SetEditor(std::function<int32_t(Device*)> editor);
    // The action behind DeviceAction; an empty function leaves it null.
    void SetDeviceAction(std::function<void(Device*)> action);
    // Replaces the host's packet classes behind CreatePacket (tests only);
    // null restores them.
    void SetPacketFactory(HXPacket* (*factory)(int32_t type)) { packetFactory_ = factory; }
    // Sets pagingFolder; a trailing separator is added when missing.
    // Returns false when the text does not fit.
    bool SetPagingFolder(const std::string& folder);
    std::string PagingFolder() const { return table_.pagingFolder; }
    // Gives the table a paging folder when it has none: a fresh, writable
    // folder under the system's temporary folder, removed with everything
    // in it when the process ends. True when a folder is set.
    bool EnsurePagingFolder();

    // Identifiers NewDeviceId hands out: 1, 2, 3, ...
    int32_t LastDeviceId() const { return lastDeviceId_; }
    // Marks an identifier as taken (a device restored from saved settings
    // keeps its own), so that NewDeviceId never hands it out again.
    void ReserveDeviceId(int32_t id) {
        if (id > lastDeviceId_) lastDeviceId_ = id;
    }

    // A ceiling on the bytes in live blocks: AllocMemory answers null for a
    // block that would pass it, as when memory runs out. Negative (the
    // default) sets none.
    void SetBlockLimit(int64_t bytes) { blockLimit_ = bytes; }
    // AllocMemory calls answered with null (the limit, or no memory left).
    int64_t FailedAllocations() const { return failedAllocations_; }

    // Called by every sample allocation when a budget watcher is installed.
    void SetAllocationHook(std::function<void(uint32_t)> hook) { allocationHook_ = std::move(hook); }

private:
    HostServices();
    ~HostServices();
    static void* HX_CALL AllocMemory(uint32_t size);
    static void HX_CALL FreeMemory(void* block);
    static HXPacket* HX_CALL CreatePacket(int32_t type);
    static int32_t HX_CALL NewDeviceId();
    static void HX_CALL DeviceChanged(Device* device);
    static void HX_CALL ReportError(int32_t zero, const char* text);
    static int32_t HX_CALL EditDeviceParameters(Device* device);
    static void HX_CALL DeviceAction(Device* device);

    GlobalAccess table_{};
    int64_t liveBlocks_ = 0;
    int64_t liveBytes_ = 0;
    int64_t deviceChanged_ = 0;
    int64_t blockLimit_ = -1;
    int64_t failedAllocations_ = 0;
    int32_t lastDeviceId_ = 0;
    bool printErrors_ = true;
    std::vector<std::string> errors_;
    std::function<int32_t(Device*)> editor_;
    std::function<void(Device*)> action_;
    std::function<void(uint32_t)> allocationHook_;
    HXPacket* (*packetFactory_)(int32_t) = nullptr;
    std::string ownedPagingFolder_;  // created by EnsurePagingFolder
    std::vector<void*> cache_;       // headers of kept blocks, oldest first
    uint64_t cachedBytes_ = 0;
};

}  // namespace host::runtime
