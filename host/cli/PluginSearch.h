// Where the program finds a plug-in file: as named (on the command line, or
// by a graph or project, relative to its folder), or beside the program.
#pragma once

#include <string>
#include <vector>

namespace host::cli {

// The file names a plug-in named `text` may have here, in the order they
// are tried: this width's file of the plug-in (NAME64 in a 64-bit host,
// NAME in a 32-bit one, with this system's suffix), the name as written
// with this system's suffix, and the name exactly as written; each in the
// folder the text names.
std::vector<std::string> PluginFileNames(const std::string& text);
// Where the plug-in named `text` is (each of PluginFileNames in turn): as given (or relative to
// `baseFolder`), else a file of that name beside the program. When nothing
// of that name exists at any of those places, `notFound` (if given) gets a
// message listing every one of them.
std::string FindPlugin(const std::string& text, const std::string& baseFolder, std::string* notFound = nullptr);
// The folder of a path ("." for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace host::cli
