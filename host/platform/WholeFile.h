// Reading a whole file into memory, with the messages a command gives when
// it cannot: the file named, what kind of file it should have been, and
// why.
#pragma once

#include <string>

namespace host::platform {

// Reads the file at `path` into `bytes`. False with `error` set to "PATH: is
// a folder, not a KIND", "PATH: cannot open the KIND" or "PATH: cannot read
// the KIND", where `kind` names what the file should be ("graph file").
bool ReadWholeFile(const std::string& path, const std::string& kind, std::string& bytes, std::string& error);

}  // namespace host::platform
