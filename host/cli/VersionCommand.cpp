// The version command: the program's version, width and platform, the
// plug-in interface and file it looks for, and the files it can write.
#include <cstdio>

#include "contract/DeviceDescriptor.h"
#include "host/cli/Commands.h"
#include "host/output/Formats.h"

namespace host::cli {

int VersionCommand() {
    std::printf("hxhost %s (%d-bit, %s build; plug-in interface version %d; plug-in file %s)\n"
                "files it writes: %s\n",
                HX_HOST_VERSION, static_cast<int>(sizeof(void*) * 8),
#if defined(_WIN32)
                "Windows",
#else
                "Linux",
#endif
                static_cast<int>(kHeaderVersion), HX_PLUGIN_FILE_NAME,
                host::output::FormatNames(host::output::AvailableFormats()).c_str());
    return 0;
}

}  // namespace host::cli
