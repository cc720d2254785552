// The host's paging of packets under a memory budget. When the sample data
// held by live packets would pass the budget, the pager writes pageable
// packets (pagingState > 0), oldest first, to page files in the paging
// folder, in the form their Read consumes, frees their samples and marks
// them paged out. The kit's PageIn brings them back and deletes the files.
//
// Page file names are the host's own ("hxpg", the process id and a counter,
// in hexadecimal), so a name never leads out of the paging folder; each is
// created exclusively, so a name another process holds is skipped.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class HXPacket;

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
    // The graph calls it after each build.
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
    // What went wrong while paging out or removing page files, one message
    // each naming the file and the reason, in order.
    const std::vector<std::string>& Failures() const { return failures_; }

private:
    Pager();
    void Sweep();
    void NoteFailure(const std::string& message);

    int64_t budget_ = -1;
    bool busy_ = false;
    uint64_t nextFile_ = 1;
    int64_t filesWritten_ = 0;
    int64_t filesDeletedByKit_ = 0;
    int64_t filesDropped_ = 0;
    std::vector<std::string> failures_;
    std::set<std::string> outstanding_;  // paths of page files not yet seen gone
};

}  // namespace host::paging
