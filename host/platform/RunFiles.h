// The temporary files of this run of the host, so that none outlives it:
// files written beside their targets before they are renamed over them,
// page files, and the folders made for them.
//
// Each folder that receives temporary files gets a marker of the run,
// ".hx<id>.lock", held locked (flock, LockFileEx) for the run's life; every
// temporary name carries the run's id (".hx<id>-<n>", "hxpg<id>-<n>"), so it
// is short whatever the target's name. A marker nobody holds belongs to a
// run that was killed: the next run to use the folder removes that run's
// files and its marker, and nothing else (a process number alone cannot
// tell, as runs in other process-id namespaces share folders).
//
// On SIGINT or SIGTERM (Ctrl+C or Ctrl+Break and closing on Windows) the run
// removes its own temporary files and folders and exits with 130 or 143.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/platform/NewFile.h"

namespace host::platform {

// The names a run gives to what it leaves, each followed by the run's id and
// then "-<n>" or nothing: temporary files written beside their targets and
// their folders' markers, page files, and the paging folder the run makes.
// A later run recognises a killed run's leftovers by them.
constexpr const char* kTemporaryPrefix = ".hx";
constexpr const char* kPageFilePrefix = "hxpg";
constexpr const char* kPagingFolderPrefix = "hxhost-paging-";

class RunFiles {
public:
    static RunFiles& Instance();

    // 12 hexadecimal digits, random, fixed for the run.
    const std::string& Id() const { return id_; }

    // Creates a new file "<folder>/<prefix><id>-<n>" exclusively (the next
    // free n), after claiming the folder: the folder is made when missing
    // and given this run's marker, and what killed runs left there is
    // removed. The file is this run's to remove until Release. Failed comes
    // with a reason naming the folder or file.
    // With makeFolder false, a missing folder is a failure; with ownerOnly
    // the file is readable by its owner only (CreateNewFile). The marker goes
    // again when the folder holds no more of this run's files.
    NewFile Create(const std::string& folder, const char* prefix, bool makeFolder, std::string& path,
                   std::string& reason, bool ownerOnly = false);
    // The file is no longer this run's to remove (renamed over its target,
    // or removed already).
    void Release(const std::string& path);
    // Makes `folder` when missing, gives it this run's marker until the end
    // of the run and removes what killed runs left there.
    bool ClaimFolder(const std::string& folder, std::string& reason);
    // This run no longer marks `folder` (it stops using it): the marker goes
    // now; files registered there are still removed at the end.
    void ForgetFolder(const std::string& folder);
    // A folder this run made; removed with everything in it at the end.
    void AdoptFolder(const std::string& folder);

    // Removes what runs that died left in `folder`: for each marker nobody
    // holds, the files named with its id, then the marker.
    void SweepStale(const std::string& folder);
    // Removes this run's files, folders and markers (at the end of the run
    // and on signals). Later Create calls fail.
    void RemoveAll();
    // Catches SIGINT and SIGTERM from now on.
    void HandleSignals();
    // Called as the program ends by itself: when a signal is being handled
    // meanwhile, waits for the handler to end the process with its own
    // status (130 or 143), which must win over whatever the interrupted work
    // ended with.
    void AwaitSignalEnd();
    // The signal handler's word that it ends the process.
    void MarkSignalled() { signalled_ = true; }

private:
    RunFiles();
    ~RunFiles();
    bool Claim(const std::string& folder, bool makeFolder, bool keep, std::string& reason);
    void SweepLocked(const std::string& folder);

    std::mutex mutex_;
    std::string id_;
    uint64_t next_ = 1;
    bool finished_ = false;
    std::atomic<bool> signalled_{false};
    std::map<std::string, std::string> files_;  // path -> the folder it is in
    std::vector<std::string> folders_;
    struct Marker {
        std::string path;
        intptr_t handle;  // file descriptor or HANDLE, held locked
        int files;        // this run's files registered there
        bool keep;        // held to the end of the run
    };
    void DropMarker(const std::string& folder);
    std::map<std::string, Marker> markers_;  // by folder
};

}  // namespace host::platform
