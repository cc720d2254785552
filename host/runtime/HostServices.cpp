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

namespace host::runtime {

namespace {
// Every block carries its size in front so that FreeMemory can count bytes.
struct BlockHeader {
    uint64_t size;
    uint64_t magic;
};
constexpr uint64_t kBlockMagic = 0x48584D454D424C4Bull;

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

void* HX_CALL HostServices::AllocMemory(uint32_t size) {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    HostServices& self = Instance();
    if (self.allocationHook_) self.allocationHook_(size);
    if (self.blockLimit_ >= 0 && self.liveBytes_ + static_cast<int64_t>(size) > self.blockLimit_) {
        ++self.failedAllocations_;
        return nullptr;
    }
    void* raw = std::malloc(sizeof(BlockHeader) + size);
    if (!raw) {
        ++self.failedAllocations_;
        return nullptr;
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
    if (header->magic != kBlockMagic) {
        std::fprintf(stderr, "host: FreeMemory called with a block it did not allocate\n");
        std::abort();
    }
    header->magic = 0;
    --self.liveBlocks_;
    self.liveBytes_ -= static_cast<int64_t>(header->size);
    std::free(header);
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
