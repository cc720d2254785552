#include "host/paging/Pager.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/platform/RunFiles.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/HostServices.h"

namespace host::paging {

using platform::NewFile;
using platform::RunFiles;
using runtime::FindHostPacket;
using runtime::HostPacket;
using runtime::HostServices;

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
    runtime::SetPageFileDropHook([this](const char* path, const char* failure) {
        if (outstanding_.erase(path)) ++filesDropped_;
        if (!failure) RunFiles::Instance().Release(path);
        if (failure) NoteFailure("cannot delete the page file " + std::string(path) + " (" + failure + ")");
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

    // The folder is made when the first page file needs it; a name another
    // process holds is skipped (the file is created exclusively), and every
    // name is this run's own, short enough for the packet's field.
    std::string path, reason;
    RunFiles& files = RunFiles::Instance();
    const std::string& owned = HostServices::Instance().OwnedPagingFolder();
    if (!owned.empty() && !Exists(owned)) {
        // The run's own folder in the temporary folder: marked there, so that
        // a later run removes it if this one is killed.
        if (!files.ClaimFolder(std::filesystem::path(owned).parent_path().string(), reason)) {
            NoteFailure("cannot make the paging folder " + owned + " (" + reason + ")");
            return false;
        }
    }
    if (files.Create(folder, "hxpg", true, path, reason) != NewFile::Created) {
        NoteFailure("cannot write a page file in " + folder + " (" + reason + ")");
        return false;
    }
    const std::string name = std::filesystem::path(path).filename().string();
    if (name.size() + 1 > sizeof(packet->pageFile) || path != folder + name) {
        std::remove(path.c_str());
        RunFiles::Instance().Release(path);
        NoteFailure("cannot write the page file " + path + " (its name does not fit the packet)");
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
            RunFiles::Instance().Release(path);
            NoteFailure("cannot write the page file " + path + " (" +
                        (saved ? std::strerror(saved) : "write failed") + ")");
            return false;
        }
    }
    packet->DropContents();
    std::memset(packet->pageFile, 0, sizeof(packet->pageFile));
    std::memcpy(packet->pageFile, name.data(), name.size());
    packet->pagedOut = true;
    ++filesWritten_;
    outstanding_[path] = packet;
    return true;
}

void Pager::NoteFailure(const std::string& message) { failures_.push_back(message); }

void Pager::Sweep() {
    // A file gone while its packet still waits paged out on it vanished: it
    // was not read back.
    for (auto it = outstanding_.begin(); it != outstanding_.end();) {
        if (Exists(it->first)) {
            ++it;
            continue;
        }
        HostPacket* packet = FindHostPacket(it->second);
        if (packet == it->second && packet->pagedOut &&
            it->first == HostServices::Instance().PagingFolder() +
                             std::string(packet->pageFile, strnlen(packet->pageFile, sizeof(packet->pageFile)))) {
            ++filesVanished_;
            NoteFailure("the page file " + it->first + " vanished before it was read back");
        } else {
            ++filesDeletedByKit_;
        }
        RunFiles::Instance().Release(it->first);
        it = outstanding_.erase(it);
    }
}

std::vector<std::string> Pager::RemoveLeftovers() {
    // Files whose packets came back (or went) but that are still there: the
    // kit could not delete them. They are this run's: removed now.
    std::vector<std::string> left;
    for (auto it = outstanding_.begin(); it != outstanding_.end();) {
        HostPacket* packet = FindHostPacket(it->second);
        if (packet == it->second && packet->pagedOut) {
            ++it;
            continue;
        }
        if (Exists(it->first)) {
            NoteFailure("the page file " + it->first + " was read back but not deleted");
            std::remove(it->first.c_str());
        }
        left.push_back(it->first);
        RunFiles::Instance().Release(it->first);
        it = outstanding_.erase(it);
    }
    return left;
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
