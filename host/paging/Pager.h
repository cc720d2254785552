// The host's paging of packets under a memory budget. When the sample data
// held by live packets would pass the budget, the pager writes pageable
// packets (pagingState > 0), oldest first, to page files (PageFiles), in
// the form their Read consumes, frees their samples and marks them paged
// out. The kit's PageIn brings them back and deletes the files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class HXPacket;

namespace host::paging {

class Pager {
public:
    static Pager& Instance();

    // Budget in bytes of samples held in memory by live packets and of the
    // blocks kept for reuse (which go first when the budget is short); a negative
    // budget turns paging off (the default).
    void SetBudget(int64_t bytes) { budget_ = bytes; }
    int64_t Budget() const { return budget_; }
    // With a budget, makes room for a sample block of `size` bytes about to
    // be allocated (nothing when a kept block serves it: that block only
    // moves from kept to live). The services table's AllocMemory calls it.
    void MakeRoom(uint32_t size);

    // Pages out pageable packets, oldest first, until the samples held plus
    // `incoming` fit the budget or no packet can go. Returns how many went.
    // A graph run calls it after each device's build.
    int32_t Enforce(uint64_t incoming = 0);
    // Pages one packet out now, budget or not; false when it cannot go (not
    // a host packet, not pageable, already out, nothing held, no paging
    // folder, or the file could not be written).
    bool PageOut(HXPacket* packet);

    // Bytes of samples that live packets hold in memory now, and of the
    // freed blocks the host's services keep for reuse.
    uint64_t HeldBytes() const;

    // Page files the host wrote.
    int64_t FilesWritten() const { return filesWritten_; }
    // Page files the host wrote that are gone without the host removing them
    // (the kit's PageIn deleted them).
    int64_t FilesDeletedByKit();
    // Page files written and still on disk.
    int64_t FilesOutstanding();
    // Page files that disappeared while their packets were still paged out.
    int64_t FilesVanished() { Sweep(); return filesVanished_; }
    // Removes page files left on disk although their packets are back in
    // memory (the kit could not delete them); each is also noted as a
    // failure. Returns their paths.
    std::vector<std::string> RemoveLeftovers();

private:
    Pager() = default;
    // Tells the tracked page files that are gone: read back and deleted by
    // the kit, or vanished while their packets still wait on them.
    void Sweep();

    int64_t budget_ = -1;
    bool busy_ = false;
    int64_t filesWritten_ = 0;
    int64_t filesDeletedByKit_ = 0;
    int64_t filesVanished_ = 0;
};

}  // namespace host::paging
