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
#include <string>
#include <vector>

#include "contract/GlobalAccess.h"

class HXPacket;

namespace host::paging {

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
    // A page file written in full for `packet`: tracked until it is gone.
    void Track(const std::string& path, HXPacket* packet);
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
    std::vector<std::string> failures_;
    std::vector<std::string> readFailures_;
};

}  // namespace host::paging
