/*
 * Asks the system for the device and file numbers behind a path, so that two spellings can be
 * compared as one file; on failure the caller's identity is left unchanged.
 */
#include "host/platform/FileIdentity.h"

#if defined(_WIN32)
#include "host/platform/WindowsApi.h"
#else
#include <sys/stat.h>
#endif

namespace host::platform {

bool IdentityOf(const std::string& path, FileIdentity& identity) {
#if defined(_WIN32)
    // Access 0 asks for attributes only, and the backup flag lets folders be opened too.
    HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    if (!ok) return false;
    identity.device = info.dwVolumeSerialNumber;
    // Widened before the shift: high 1 and low 2 give 0x100000002.
    identity.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
#else
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.file = static_cast<uint64_t>(info.st_ino);
    return true;
#endif
}

}  // namespace host::platform
