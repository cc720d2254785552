#include "host/output/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/output/OutputPaths.h"

#if defined(_WIN32)
#include "host/platform/WindowsApi.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace host::output {

namespace {

// Creates a new, empty file beside `target` whose name no other writer
// uses, and opens it for writing. Returns null when that fails.
std::FILE* CreateTemporary(const std::string& target, std::string& name) {
#if defined(_WIN32)
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned long long stamp = static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        name = target + ".partial-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(counter++) + "-" + std::to_string(stamp % 1000000);
        // CREATE_NEW fails when the name exists, so two writers never share it.
        HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            errno = EACCES;
            return nullptr;
        }
        CloseHandle(handle);
        std::FILE* file = std::fopen(name.c_str(), "wb");
        if (!file) std::remove(name.c_str());
        return file;
    }
    errno = EEXIST;
    return nullptr;
#else
    name = target + ".partial-XXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd < 0) return nullptr;
    // mkstemp makes the file private; give it the permissions an ordinary
    // new file gets.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        int saved = errno;
        ::close(fd);
        ::unlink(name.c_str());
        errno = saved;
    }
    return file;
#endif
}

// Moves `from` over `to`, replacing it.
bool ReplaceFile(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = EACCES;
    return false;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

AtomicFile::~AtomicFile() { Abandon(); }

bool AtomicFile::Open(const std::string& target) {
    Abandon();
    target_ = target;
    error_.clear();
    if (!OutputPaths::Instance().MayWrite(target, error_)) return false;
    std::string name;
    file_ = CreateTemporary(target, name);
    if (!file_) {
        error_ = target + ": cannot create a file there (" + std::strerror(errno) + ")";
        return false;
    }
    temp_ = name;
    return true;
}

bool AtomicFile::Write(const void* data, size_t size) {
    if (!file_) {
        if (error_.empty()) error_ = target_ + ": file is not open";
        return false;
    }
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) {
        Fail(target_ + ": write failed (" + std::strerror(errno) + ")");
        return false;
    }
    return true;
}

void AtomicFile::Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
}

bool AtomicFile::Commit() {
    if (!file_) {
        if (error_.empty()) error_ = target_ + ": file is not open";
        return false;
    }
    if (!error_.empty()) {
        Abandon();
        return false;
    }
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    int saved = errno;
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    file_ = nullptr;
    if (!ok) {
        error_ = target_ + ": write failed (" + std::strerror(saved) + ")";
        std::remove(temp_.c_str());
        temp_.clear();
        return false;
    }
    if (!ReplaceFile(temp_, target_)) {
        error_ = target_ + ": cannot replace the file (" + std::strerror(errno) + ")";
        std::remove(temp_.c_str());
        temp_.clear();
        return false;
    }
    temp_.clear();
    return true;
}

void AtomicFile::Abandon() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        std::remove(temp_.c_str());
        temp_.clear();
    }
}

bool WriteFileAtomically(const std::string& target, const void* data, size_t size,
                         std::string& error) {
    AtomicFile file;
    if (!file.Open(target) || !file.Write(data, size) || !file.Commit()) {
        error = file.Error();
        return false;
    }
    return true;
}

}  // namespace host::output
