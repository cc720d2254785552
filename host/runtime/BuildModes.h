// The names of the three build modes as the host reads and writes them:
// graph files, the command line, the run summary and the validator's
// reports all spell a mode the same way.
#pragma once

#include <cstdint>
#include <string>

namespace host::runtime {

// "full", "preview" or "third" for ModeFull, ModePreview and ModeThird;
// "unknown" for every other value.
const char* ModeName(int32_t mode);

// The mode a name gives ("full", "preview" or "third", exactly as
// ModeName writes them): true and `mode` set, or false and `mode` left as
// it was.
bool ParseModeName(const std::string& name, int32_t& mode);

}  // namespace host::runtime
