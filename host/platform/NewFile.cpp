/*
 * Creates an empty file in one system call that fails if the name exists, then closes it, leaving
 * the caller to open it again by path. A taken name is reported apart from other errors, so that a
 * caller can try the next name.
 */
#include "host/platform/NewFile.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include "host/platform/WindowsApi.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace host::platform {

NewFile CreateNewFile(const std::string& path, std::string& reason, bool ownerOnly) {
#if defined(_WIN32)
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Read before any other call can replace it.
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return NewFile::Exists;
        reason = code == ERROR_ACCESS_DENIED ? "access denied"
                 : code == ERROR_DISK_FULL   ? "the disk is full"
                 : code == ERROR_PATH_NOT_FOUND ? "the folder does not exist"
                                                : "Windows error " + std::to_string(code);
        return NewFile::Failed;
    }
    CloseHandle(handle);
    (void)ownerOnly;  // a new file's rights come from its folder's
    return NewFile::Created;
#else
    // O_EXCL makes the test and the creation one step, so of two processes racing for a name one
    // gets Exists. The process umask may narrow the mode further.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0666);
    if (fd < 0) {
        if (errno == EEXIST) return NewFile::Exists;
        reason = std::strerror(errno);
        return NewFile::Failed;
    }
    ::close(fd);
    return NewFile::Created;
#endif
}

}  // namespace host::platform
