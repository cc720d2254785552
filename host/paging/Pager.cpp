#include "host/paging/Pager.h"

#if defined(_WIN32)
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/runtime/HostPackets.h"
#include "host/platform/NewFile.h"
#include "host/runtime/HostServices.h"

namespace host::paging {

namespace {

bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

Pager& Pager::Instance() {
    static Pager pager;
    return pager;
}

Pager::Pager() {
    runtime::SetPageFileDropHook([this](const char* path) {
        if (outstanding_.erase(path)) ++filesDropped_;
    });
}

void Pager::SetBudget(int64_t bytes) {
    budget_ = bytes;
    if (bytes < 0) {
        runtime::HostServices::Instance().SetAllocationHook({});
    } else {
        // A request a kept block serves adds nothing: the block only moves
        // from kept to live.
        runtime::HostServices::Instance().SetAllocationHook([this](uint32_t size) {
            Enforce(runtime::HostServices::Instance().CacheServes(size) ? 0 : size);
        });
    }
}

uint64_t Pager::HeldBytes() const {
    uint64_t held = runtime::HostServices::Instance().CachedBytes();
    runtime::ForEachLivePacket([&](runtime::HostPacket* packet) {
        held += packet->HeldBytes();
        return true;
    }, /*includePinned=*/true);
    return held;
}

int32_t Pager::Enforce(uint64_t incoming) {
    if (budget_ < 0 || busy_) return 0;
    uint64_t held = HeldBytes();
    const uint64_t budget = static_cast<uint64_t>(budget_);
    if (held + incoming <= budget) return 0;
    // Blocks kept for reuse go before any packet is paged out.
    runtime::HostServices& services = runtime::HostServices::Instance();
    held -= services.CachedBytes();
    services.EmptyCache();
    if (held + incoming <= budget) return 0;
    busy_ = true;
    int32_t pagedOut = 0;
    runtime::ForEachLivePacket([&](runtime::HostPacket* packet) {
        const uint64_t bytes = packet->HeldBytes();
        if (bytes != 0 && PageOut(packet)) {
            held -= bytes;
            ++pagedOut;
        }
        return held + incoming > budget;
    });
    busy_ = false;
    return pagedOut;
}

bool Pager::PageOut(HXPacket* target) {
    runtime::HostPacket* packet = runtime::FindHostPacket(target);
    if (!packet || packet->pagingState <= 0 || packet->pagedOut || packet->HeldBytes() == 0) return false;
    const std::string folder = runtime::HostServices::Instance().PagingFolder();
    if (folder.empty()) return false;  // no folder of its own: never page into the working folder

    // A name another process (perhaps with the same process id, in another
    // namespace) already uses is skipped: the file is created exclusively.
    char name[sizeof(packet->pageFile)];
    std::string path, reason;
    for (int attempt = 0;; ++attempt) {
        std::snprintf(name, sizeof(name), "hxpg%x-%llx", static_cast<unsigned>(::getpid()),
                      static_cast<unsigned long long>(nextFile_++));
        path = folder + name;
        const platform::NewFile made = platform::CreateNewFile(path, reason);
        if (made == platform::NewFile::Created) break;
        if (made == platform::NewFile::Exists && attempt < 100000) continue;
        if (made == platform::NewFile::Exists) reason = "every name tried is taken";
        NoteFailure("cannot write the page file " + path + " (" + reason + ")");
        return false;
    }
    {
        std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
        if (out) {
            packet->Write(out);
            out.flush();
        }
        if (!out) {
            const int saved = errno;
            out.close();
            std::remove(path.c_str());
            NoteFailure("cannot write the page file " + path + " (" +
                        (saved ? std::strerror(saved) : "write failed") + ")");
            return false;
        }
    }
    packet->DropContents();
    std::memcpy(packet->pageFile, name, sizeof(name));
    packet->pagedOut = true;
    ++filesWritten_;
    outstanding_.insert(path);
    return true;
}

void Pager::NoteFailure(const std::string& message) { failures_.push_back(message); }

void Pager::Sweep() {
    for (auto it = outstanding_.begin(); it != outstanding_.end();) {
        if (Exists(*it)) {
            ++it;
        } else {
            it = outstanding_.erase(it);
            ++filesDeletedByKit_;
        }
    }
}

int64_t Pager::FilesDeletedByKit() {
    Sweep();
    return filesDeletedByKit_;
}

int64_t Pager::FilesOutstanding() {
    Sweep();
    return static_cast<int64_t>(outstanding_.size());
}

}  // namespace host::paging
