/*
 * Keeps sample memory within a budget by writing packets to page files and freeing their samples.
 * MakeRoom and Enforce measure what is held, empty the block cache first, then call PageOut packet
 * by packet until the total fits. PageOut gives up a packet's contents only once its file is
 * written, then registers the file with PageFiles. Sweep later compares the tracked files with the
 * disk and the packets to tell normal deletions from losses, and the counting methods run it
 * before they answer.
 */
#include "host/paging/Pager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "host/paging/PageFiles.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/SampleBlocks.h"
#include "host/runtime/TestSwitches.h"

namespace host::paging {

using runtime::FindHostPacket;
using runtime::HostPacket;
using runtime::SampleBlocks;

Pager& Pager::Instance() {
    static Pager pager;
    return pager;
}

void Pager::MakeRoom(uint32_t size) {
    if (budget_ < 0) return;
    Enforce(SampleBlocks::Instance().CacheServes(size) ? 0 : size);
}

// Pinned packets are counted as well, since their samples take up budget whether or not they can
// be paged out.
uint64_t Pager::HeldBytes() const {
    uint64_t held = SampleBlocks::Instance().CachedBytes();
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
    SampleBlocks& blocks = SampleBlocks::Instance();
    // Subtracted before EmptyCache, while CachedBytes still tells how much is about to go.
    held -= blocks.CachedBytes();
    blocks.EmptyCache();
    if (held + incoming <= budget) return 0;
    // An allocation made while a packet is being written can come back here through MakeRoom;
    // busy_ makes that inner call return at once.
    busy_ = true;
    int32_t pagedOut = 0;
    runtime::ForEachLivePacket([&](runtime::HostPacket* packet) {
        // Read before PageOut, which drops the contents. With budget 100, 90 held and 30 incoming,
        // packets of 15 and 10 go: 75 + 30 is still over, 65 + 30 fits and ends the walk.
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

namespace {

// The test switch's damage: 4 KiB from the middle of the file turned over,
// as a disk or another program might change a page file while it waits.
void DamagePageFile(const std::string& path, uint64_t bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // For 10000 bytes this is 4096 from offset 5000; for 100 bytes, the last 50. The length stays
    // the same, so only the CRC shows the change.
    const uint64_t at = bytes / 2, count = std::min<uint64_t>(4096, bytes - at);
    std::vector<char> block(static_cast<size_t>(count));
    file.seekg(static_cast<std::streamoff>(at));
    file.read(block.data(), static_cast<std::streamsize>(count));
    for (char& c : block) c = static_cast<char>(c ^ 0x5A);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(block.data(), static_cast<std::streamsize>(count));
}

}  // namespace

bool Pager::PageOut(HXPacket* target) {
    runtime::HostPacket* packet = runtime::FindHostPacket(target);
    if (!packet || packet->pagingState <= 0 || packet->pagedOut || packet->HeldBytes() == 0) return false;
    PageFiles& files = PageFiles::Instance();
    if (files.Folder().empty()) return false;  // no folder of its own: never page into the working folder
    std::string path, name;
    if (!files.Create(path, name)) return false;
    PageSum sum;
    {
        std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
        SummingBuffer summing(out.rdbuf());
        std::ostream summed(&summing);
        if (out) {
            packet->Write(summed);
            summed.flush();
            // Pushes buffered bytes out now, so that a full disk shows in the test below while the
            // packet still has its contents.
            out.flush();
        }
        if (!out || !summed) {
            // Saved first, because closing the file may change errno.
            const int saved = errno;
            out.close();
            files.Abandon(path, saved ? std::strerror(saved) : "write failed");
            return false;
        }
        sum = summing.Sum();
    }
    if (runtime::Switches().damagePageFiles) DamagePageFile(path, sum.bytes);
    packet->DropContents();
    // Clears what a longer earlier name left behind; Create made sure that a terminating zero
    // remains after the new one.
    std::memset(packet->pageFile, 0, sizeof(packet->pageFile));
    std::memcpy(packet->pageFile, name.data(), name.size());
    packet->pagedOut = true;
    ++filesWritten_;
    files.Track(path, packet, sum);
    return true;
}

void Pager::Sweep() {
    // A file gone while its packet still waits paged out on it vanished: it
    // was not read back.
    PageFiles& files = PageFiles::Instance();
    // Collected first, as Untrack erases from the map this loop walks.
    std::vector<std::string> gone;
    for (const auto& [path, owner] : files.Tracked()) {
        if (PageFiles::OnDisk(path)) continue;
        HostPacket* packet = FindHostPacket(owner);
        // The owner may be gone, back in memory, or paged out again to another file, so all three
        // are tested before the file counts as vanished.
        if (packet == owner && packet->pagedOut && path == files.PathOf(packet)) {
            ++filesVanished_;
            files.NoteFailure("the page file " + path + " vanished before it was read back");
        } else {
            ++filesDeletedByKit_;
        }
        gone.push_back(path);
    }
    for (const std::string& path : gone) files.Untrack(path, false);
}

std::vector<std::string> Pager::RemoveLeftovers() {
    // Files whose packets came back (or went) but that are still there: the
    // kit could not delete them. They are this run's: removed now.
    PageFiles& files = PageFiles::Instance();
    std::vector<std::string> left;
    for (const auto& [path, owner] : files.Tracked()) {
        HostPacket* packet = FindHostPacket(owner);
        if (packet == owner && packet->pagedOut) continue;
        left.push_back(path);
    }
    for (const std::string& path : left) {
        const bool there = PageFiles::OnDisk(path);
        if (there) files.NoteFailure("the page file " + path + " was read back but not deleted");
        // A file already gone is untracked without a failure and without adding to
        // filesDeletedByKit_, which Sweep alone raises, so calling FilesDeletedByKit before or
        // after this gives different counts.
        files.Untrack(path, there);
    }
    return left;
}

int64_t Pager::FilesDeletedByKit() {
    Sweep();
    return filesDeletedByKit_;
}

int64_t Pager::FilesOutstanding() {
    Sweep();
    return static_cast<int64_t>(PageFiles::Instance().Tracked().size());
}

}  // namespace host::paging
