// The host's paging of packets under a memory budget. When the sample data
// held by live packets would pass the budget, the pager writes pageable
// packets (pagingState > 0), oldest first, to page files in the paging
// folder, in the form their Read consumes, frees their samples and marks
// them paged out. The kit's PageIn brings them back and deletes the files.
//
// Page file names are the host's own ("hxpg", the run's id and a counter,
// in hexadecimal), so a name never leads out of the paging folder; each is
// created exclusively, so a name another process holds is skipped. The
// folder is made when the first page file needs it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class HXPacket;

namespace host::runtime {
class HostPacket;
}

namespace host::paging {

class Pager {
public:
    static Pager& Instance();

    // Budget in bytes of samples held in memory by live packets and of the
    // blocks kept for reuse (which go first when the budget is short); a negative
    // budget turns paging off (the default). With a budget, every sample
    // allocation first makes room for itself.
    void SetBudget(int64_t bytes);
    int64_t Budget() const { return budget_; }

    // Pages out pageable packets, oldest first, until the samples held plus
    // `incoming` fit the budget or no packet can go. Returns how many went.
    // A graph run calls it after each device's build; with a budget, every
    // sample allocation calls it first for the bytes it asks for.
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
    // Page files the host removed itself (a paged-out packet destroyed or
    // cleared).
    int64_t FilesDroppedByHost() const { return filesDropped_; }
    // Page files written and still on disk.
    int64_t FilesOutstanding();
    // Page files that disappeared while their packets were still paged out.
    int64_t FilesVanished() { Sweep(); return filesVanished_; }
    // Removes page files left on disk although their packets are back in
    // memory (the kit could not delete them); each is also noted as a
    // failure. Returns their paths.
    std::vector<std::string> RemoveLeftovers();
    // What went wrong while paging out or removing page files, one message
    // each naming the file and the reason, in order.
    const std::vector<std::string>& Failures() const { return failures_; }

private:
    Pager();
    void Sweep();
    void NoteFailure(const std::string& message);

    int64_t budget_ = -1;
    bool busy_ = false;
    int64_t filesWritten_ = 0;
    int64_t filesDeletedByKit_ = 0;
    int64_t filesDropped_ = 0;
    std::vector<std::string> failures_;
    int64_t filesVanished_ = 0;
    // Page files not yet seen gone, and the packets paged out to them.
    std::map<std::string, runtime::HostPacket*> outstanding_;
};

}  // namespace host::paging
