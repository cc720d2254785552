// A fresh folder of the caller's own for temporary files, on every platform
// the host builds for.
#pragma once

#include <string>

namespace host::platform {

// Creates a new, empty folder named `stem` followed by a unique suffix in
// the system's temporary folder (TMPDIR when it is set, else /tmp on POSIX;
// TMP or TEMP on Windows), and returns its path without a trailing
// separator; empty when none could be made (TMPDIR naming no folder
// included).
std::string MakeTempFolder(const std::string& stem);

}  // namespace host::platform
