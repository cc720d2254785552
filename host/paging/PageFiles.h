// The page files of this run, in one place: the paging folder, their names
// and exclusive creation, what went wrong with them, and their removal. The
// packets, the pager and the program call down into it.
//
// Page file names are the host's own ("hxpg", the run's id and a counter,
// in hexadecimal), so a name never leads out of the paging folder; each is
// created exclusively, so a name another process holds is skipped. The
// folder is made when the first page file needs it. The folder's path is
// kept in the services table's pagingFolder too, where plug-ins read it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

#include "contract/GlobalAccess.h"

class HXPacket;

namespace host::paging {

// What a page file holds: its length and the CRC-32 of its bytes.
struct PageSum {
    uint64_t bytes = 0;
    uint32_t crc = 0;
    bool operator==(const PageSum& other) const { return bytes == other.bytes && crc == other.crc; }
};

// A stream buffer that passes bytes on to another (a page file's) and sums
// them on the way: written through, or read through.
class SummingBuffer : public std::streambuf {
public:
    explicit SummingBuffer(std::streambuf* file) : file_(file) {}
    // Reads (and sums) what is left of the file, so that the sum covers all
    // of it.
    void ReadRest();
    const PageSum& Sum() const { return sum_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;
    int_type underflow() override;

private:
    void Add(const char* data, size_t count);
    std::streambuf* file_;
    PageSum sum_;
    char in_[1 << 16];
};

class PageFiles {
public:
    static PageFiles& Instance();

    // The services table whose pagingFolder shows the folder from now on.
    void ShowIn(GlobalAccess& table);

    // The paging folder, ending in a separator; empty when there is none.
    const std::string& Folder() const { return folder_; }
    // Sets the folder, adding a trailing separator when missing; false
    // (nothing changed) when it does not fit the services table.
    bool SetFolder(const std::string& folder);
    // Gives the run a paging folder when it has none: a name of this run's
    // under the system's temporary folder, made when the first page file
    // needs it and removed with everything in it when the run ends. False
    // when the name does not fit the table.
    bool EnsureFolder();
    // That folder's path (without the separator), or empty when the paging
    // folder was given.
    const std::string& OwnedFolder() const { return ownedFolder_; }

    // The path of the page file a packet names.
    std::string PathOf(const HXPacket* packet) const;

    // Creates a new, empty page file in the folder (making the folder first
    // when it is the run's own and missing). `name` fits a packet's
    // pageFile. False, with the failure noted, when none can be made.
    bool Create(std::string& path, std::string& name);
    // A page file that could not be written: removed, and the failure noted
    // with `reason`.
    void Abandon(const std::string& path, const std::string& reason);
    // A page file written in full for `packet`, holding `sum`: tracked until
    // it is gone.
    void Track(const std::string& path, HXPacket* packet, const PageSum& sum);
    // A page file read: true when what was read is what was written. Else
    // false with the reason in `why`. A file read in full counts as read
    // back (once, however often it is read).
    bool CheckRead(const std::string& path, const PageSum& read, std::string& why);
    // Page files read back at least once; page files deleted without ever
    // being read back (their packets cleared, destroyed, or left paged out
    // until the run ends), those still waiting included.
    int64_t ReadBack() const { return readBack_; }
    int64_t NeverRead() const;
    // The files tracked, with the packets they were written for.
    const std::map<std::string, HXPacket*>& Tracked() const { return tracked_; }
    // Stops tracking a file: it is gone, or removed now when `remove`.
    void Untrack(const std::string& path, bool remove);
    // The host drops a packet's page file itself (the packet destroyed,
    // cleared or read from elsewhere): the file is removed; one that will
    // not go is noted as a failure.
    void Drop(const std::string& path);

    // What went wrong while writing or removing page files, one message
    // each naming the file and the reason, in order.
    void NoteFailure(const std::string& message) { failures_.push_back(message); }
    const std::vector<std::string>& Failures() const { return failures_; }
    // Page files that could not be read back, each as "page file PATH:
    // cannot be read back (REASON)", in the order they failed. A run that
    // finds one here has lost data: the packet came back empty or not at
    // all.
    void NoteReadFailure(const std::string& path, const std::string& reason);
    const std::vector<std::string>& ReadFailures() const { return readFailures_; }
    // Why the page file at `path` gave no packet back.
    static std::string WhyUnreadable(const std::string& path);
    // Whether a page file (or the folder) is there.
    static bool OnDisk(const std::string& path);

private:
    PageFiles() = default;

    std::string folder_;
    std::string ownedFolder_;  // named by EnsureFolder
    GlobalAccess* shownIn_ = nullptr;
    std::map<std::string, HXPacket*> tracked_;
    std::map<std::string, PageSum> sums_;  // of the tracked files
    std::set<std::string> read_;           // tracked files read back
    int64_t readBack_ = 0;
    int64_t droppedUnread_ = 0;
    std::vector<std::string> failures_;
    std::vector<std::string> readFailures_;
};

}  // namespace host::paging
