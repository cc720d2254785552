// Creates a file only when no file of that name exists yet, on every
// platform the host builds for, so that two writers never share a name.
#pragma once

#include <string>

namespace host::platform {

enum class NewFile { Created, Exists, Failed };

// Creates `path` as a new, empty file (O_EXCL, CREATE_NEW). Exists when the
// name is taken; Failed with `reason` set for any other refusal. With
// `ownerOnly` (POSIX) only the owner may read or write it, from the start.
NewFile CreateNewFile(const std::string& path, std::string& reason, bool ownerOnly = false);

}  // namespace host::platform
