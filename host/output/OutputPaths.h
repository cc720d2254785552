// The one place that decides whether the host may write a file. Every file
// the host writes goes through AtomicFile, whose Open asks MayWrite before
// the first byte is written, and the folders that receive a command's files
// are checked with MayWriteInto and made with MakeFolder; so each rule about
// what the host must never write over is written once, here, and holds for
// every file of every command.
//
// Usage:
//   auto& outputs = host::output::OutputPaths::Instance();
//   if (!outputs.MayWriteInto(folder, "picture", error)) return false;  // before the work
//   ...
//   if (!outputs.MakeFolder(folder, "picture", error)) return false;
//   host::output::AtomicFile file;                           // asks MayWrite
//   if (!file.Open(path)) error = file.Error();
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/platform/FileIdentity.h"

namespace host::output {

class OutputPaths {
public:
    // One set of rules for the whole process: a run of the program is one
    // command.
    static OutputPaths& Instance();

    // Whether `path` may be written as a file: created, or replaced whole.
    // False with a message naming the path and the reason in `error`. A
    // path the system refuses (a folder, a missing folder, no permission)
    // is refused by the writer with the system's reason.
    // A file the command reads (the graph, the project it opens, the
    // plug-in) is never written: refused as the same file, whatever the
    // spelling (links, relative parts, hard links).
    bool MayWrite(const std::string& path, std::string& error) const;
    // Adds a file the command reads, described as `what` ("the graph file").
    void AddInput(const std::string& path, const std::string& what);
    // Adds a file the command is going to write, described as `what` ("the
    // --summary file"), before any work is done: false with a message when
    // it may not be written (MayWrite) or when an output added before names
    // the same file, whatever the spelling, since one would replace the
    // other. "-" (standard output) and what is written in place (devices,
    // pipes) are never refused as a second output.
    bool AddOutput(const std::string& path, const std::string& what, std::string& error);

    // Whether WHATs (such as "picture") may be written into `folder`: it is
    // a folder or can be made, and a file can be created in it. Folders made
    // to find out are removed again, so that nothing is left when the
    // command fails later. False with a message naming the folder and the
    // reason.
    bool MayWriteInto(const std::string& folder, const std::string& what, std::string& error) const;

    // Makes `folder` and the folders above it, for files to be written into
    // it; false with "FOLDER: cannot create the WHAT folder (reason)".
    bool MakeFolder(const std::string& folder, const std::string& what, std::string& error) const;
    // Makes `folder` again when it is one MakeFolder made and it has gone
    // since (another run that checked the same new folder removed it);
    // false when it is not such a folder or cannot be made.
    bool MakeAgain(const std::string& folder) const;

private:
    OutputPaths() = default;
    struct Input {
        platform::FileIdentity identity;
        std::string path;
        std::string what;
    };
    std::vector<Input> inputs_;
    struct Output {
        platform::FileIdentity identity;
        bool exists = false;
        std::string resolved;  // absolute, links of the existing part followed
        std::string path;
        std::string what;
    };
    std::vector<Output> outputs_;
    mutable std::mutex mutex_;          // guards made_: files are written on several threads
    mutable std::set<std::string> made_;  // folders MakeFolder made or found, absolute
};

}  // namespace host::output
