// Where the program finds a plug-in file: as named (on the command line, or
// by a graph or project, relative to its folder), or beside the program.
#pragma once

#include <string>
#include <vector>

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
// The folder of a path ("." for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace host::cli
