// Where the program finds a plug-in file: as named (on the command line, or
// by a graph or project, relative to its folder), or beside the program.
#pragma once

#include <string>
#include <vector>

namespace host::graph {
struct PluginFileRecord;
}

namespace host::cli {

// The file names a plug-in named `text` may have here, in the order they
// are tried: the name exactly as written; for a name without a library
// suffix, or a 64-bit file's name (NAME64 plus suffix) in a 32-bit host,
// this width's file of the plug-in (NAME64 in a 64-bit host, NAME in a
// 32-bit one); and the name with this system's suffix. Each in the folder
// the text names.
std::vector<std::string> PluginFileNames(const std::string& text);
// Where the plug-in named `text` is (each of PluginFileNames in turn, the
// first file of this host's system and width taken before any other): as given (or relative to
// `baseFolder`), else a file of that name beside the program. When nothing
// of that name exists at any of those places, `notFound` (if given) gets a
// message listing every one of them.
std::string FindPlugin(const std::string& text, const std::string& baseFolder, std::string* notFound = nullptr);
// The file of a plug-in a project names (`name`, as its graph does), in a
// host of this width. With `record` (the file this width's host loaded
// when saving): the first file of this system and width that has the
// recorded size and CRC-32, looked for beside the project first, then at
// the recorded path, then where FindPlugin looks; false with `error`
// naming the files that differ when none matches. Without one (a project
// saved by the other width, `recordedWidths` > 0, or before projects
// recorded their files, 0): the first file found, with a `note` saying it
// was not checked.
bool FindProjectPlugin(const std::string& name, const host::graph::PluginFileRecord* record,
                       const std::string& projectFolder, int recordedWidths, std::string& path, std::string& note,
                       std::string& error);
// For a file given with --plugin to open a project: empty when it is the
// recorded one (or nothing is recorded), else a warning that it is not.
std::string CheckGivenPlugin(const std::string& path, const host::graph::PluginFileRecord* record);
// The folder of a path ("." for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace host::cli
