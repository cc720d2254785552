// The one place that decides whether a command may write a file. Every file
// a command writes (a project, the pictures of its output devices) is put to
// MayWrite before its first byte is written, and every folder that receives
// such files is made by MakeFolder, so that each rule about what the host
// must never write over is written once, here, and holds for every command.
//
// Usage:
//   host::output::OutputPaths outputs;
//   if (!outputs.MakeFolder(folder, "picture", error)) return false;
//   if (!outputs.MayWrite(path, error)) return false;   // then write it
#pragma once

#include <string>

namespace host::output {

class OutputPaths {
public:
    // Whether `path` may be written as a file: created, or replaced whole.
    // False with a message naming the path and the reason in `error`. A
    // path the system refuses (a folder, a missing folder, no permission)
    // is refused by the writer with the system's reason.
    bool MayWrite(const std::string& path, std::string& error) const;

    // Makes `folder` and the folders above it, for files to be written into
    // it; false with "FOLDER: cannot create the WHAT folder (reason)".
    bool MakeFolder(const std::string& folder, const std::string& what, std::string& error) const;
};

}  // namespace host::output
