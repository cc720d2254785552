/*
 * Writes a file under a temporary name and renames it over the target only after a complete write,
 * so a failed write leaves the earlier content in place. Open, Write and Commit run in that order;
 * the first error stays in error_ and makes Commit discard the temporary file. Destroying the
 * object before a commit discards it too.
 */
#include "host/files/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace host::files {

AtomicFile::~AtomicFile() { Abandon(); }

bool AtomicFile::Open(const std::string& target) {
    Abandon();
    target_ = target;
    error_.clear();
    // Kept in the target's own directory, since rename cannot cross file systems; "a.raw" becomes
    // "a.raw.partial-" plus six characters chosen by mkstemp.
    std::string pattern = target + ".partial-XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        error_ = target + ": cannot create a file there (" + std::strerror(errno) + ")";
        return false;
    }
    // mkstemp makes the file private; give it the permissions an ordinary
    // new file gets.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        error_ = target + ": cannot write (" + std::strerror(errno) + ")";
        ::close(fd);
        ::unlink(pattern.c_str());
        return false;
    }
    temp_ = pattern;
    return true;
}

bool AtomicFile::Write(const void* data, size_t size) {
    if (!file_) {
        if (error_.empty()) error_ = target_ + ": file is not open";
        return false;
    }
    // An empty block succeeds without touching data, which may then be null.
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) {
        Fail(target_ + ": write failed (" + std::strerror(errno) + ")");
        return false;
    }
    return true;
}

void AtomicFile::Fail(const std::string& message) {
    // Later messages are dropped, so the caller sees the first cause.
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
    // Taken before fclose, which can overwrite errno; fclose may also be the first to report a
    // failure, hence its own check.
    int saved = errno;
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    file_ = nullptr;
    if (!ok) {
        error_ = target_ + ": write failed (" + std::strerror(saved) + ")";
        ::unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        error_ = target_ + ": cannot replace the file (" + std::strerror(errno) + ")";
        ::unlink(temp_.c_str());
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
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool WriteFileAtomically(const std::string& target, const void* data, size_t size,
                         std::string& error) {
    AtomicFile file;
    // Stops at the first failing step; error is left unchanged on success.
    if (!file.Open(target) || !file.Write(data, size) || !file.Commit()) {
        error = file.Error();
        return false;
    }
    return true;
}

}  // namespace host::files
