// Which file a path names, compared as files rather than as spellings: two
// paths name the same file when they lead (through links, relative parts,
// other spellings or hard links) to one file on one device.
#pragma once

#include <cstdint>
#include <string>

namespace host::platform {

struct FileIdentity {
    uint64_t device = 0;  // st_dev; the volume serial number on Windows
    uint64_t file = 0;    // st_ino; the file index on Windows
    bool operator==(const FileIdentity& other) const { return device == other.device && file == other.file; }
};

// The identity of the file `path` leads to (symbolic links followed);
// false when there is no such file.
bool IdentityOf(const std::string& path, FileIdentity& identity);

}  // namespace host::platform
