// Where the program finds a plug-in file: as named (on the command line, or
// by a graph or project, relative to its folder), or beside the program.
#pragma once

#include <string>

namespace host::cli {

// Where the plug-in named `text` is: as given (or relative to
// `baseFolder`), else a file of that name beside the program. When nothing
// of that name exists at any of those places, `notFound` (if given) gets a
// message listing every one of them.
std::string FindPlugin(const std::string& text, const std::string& baseFolder, std::string* notFound = nullptr);
// The folder of a path ("." for a bare name).
std::string FolderOf(const std::string& path);

}  // namespace host::cli
