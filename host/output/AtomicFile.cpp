#include "host/output/AtomicFile.h"

#include "host/platform/RunFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/output/OutputPaths.h"
#include "host/runtime/TestSwitches.h"

#if defined(_WIN32)
#include "host/platform/WindowsApi.h"
#else
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace host::output {

using platform::NewFile;
using platform::RunFiles;

namespace {

// Creates a new, empty file beside `target` whose name no other writer
// uses (a short name of this run's, whatever the target's length), and
// opens it for writing. Returns null with `reason` set when that fails.
std::FILE* CreateTemporary(const std::string& target, std::string& name, std::string& reason) {
    const std::string folder = std::filesystem::path(target).parent_path().string();
    if (RunFiles::Instance().Create(folder, platform::kTemporaryPrefix, false, name, reason) != NewFile::Created)
        return nullptr;
    // The file is new and empty: it is opened for update, not truncated.
    // Some file systems (ext4's replace-by-truncate guard) write out a file
    // that was truncated as soon as it is closed, which would make every
    // commit wait for the disk.
    std::FILE* file = std::fopen(name.c_str(), "r+b");
    if (!file) {
        reason = std::strerror(errno);
        std::remove(name.c_str());
        RunFiles::Instance().Release(name);
    }
    return file;
}

// The file a path names once symbolic links are followed: a link stays a
// link, and what it points at is written.
std::string ThroughLinks(const std::string& target) {
    std::filesystem::path path = target;
    std::error_code failed;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(std::filesystem::symlink_status(path, failed));
         ++hops) {
        const std::filesystem::path next = std::filesystem::read_symlink(path, failed);
        if (failed) break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path.string();
}

// Opens an existing node to write into it: never created, never
// truncated, never renamed over.
std::FILE* OpenInPlace(const std::string& target, std::string& reason) {
#if defined(_WIN32)
    std::FILE* file = std::fopen(target.c_str(), "wb");
    if (!file) reason = std::strerror(errno);
    return file;
#else
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        reason = std::strerror(errno);
        if (fd >= 0) ::close(fd);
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
    written_ = ThroughLinks(target);
    error_.clear();
    if (!OutputPaths::Instance().MayWrite(target, error_)) return false;
    std::string name, reason;
    into_ = WrittenInPlace(target);
    if (into_) {
        file_ = OpenInPlace(target, reason);
        if (!file_) error_ = target + ": cannot write into it (" + reason + ")";
        return file_ != nullptr;
    }
    file_ = CreateTemporary(written_, name, reason);
    // A folder made for this command that another run removed meanwhile
    // (it had checked the same new folder) is made again.
    const std::string folder = std::filesystem::path(written_).parent_path().string();
    if (!file_ && !folder.empty() && !std::filesystem::exists(folder) && OutputPaths::Instance().MakeAgain(folder))
        file_ = CreateTemporary(written_, name, reason);
    if (!file_) {
        error_ = target + ": cannot create a file there (" + reason + ")";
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

bool AtomicFile::WriteGather(const Piece* pieces, size_t count) {
    if (!file_) {
        if (error_.empty()) error_ = target_ + ": file is not open";
        return false;
    }
#if defined(_WIN32)
    for (size_t i = 0; i < count; ++i)
        if (!Write(pieces[i].data, pieces[i].size)) return false;
    return true;
#else
    // What the stream holds goes first; then the pieces go to the
    // descriptor, at most IOV_MAX of them (and what a short write left) per
    // call.
    if (std::fflush(file_) != 0) {
        Fail(target_ + ": write failed (" + std::strerror(errno) + ")");
        return false;
    }
    const int fd = ::fileno(file_);
#if defined(IOV_MAX)
    constexpr size_t kBatch = IOV_MAX < 1024 ? IOV_MAX : 1024;
#else
    constexpr size_t kBatch = 16;
#endif
    iovec batch[kBatch];
    size_t next = 0, into = 0;  // the first piece not written, and how much of it is
    while (next < count) {
        size_t n = 0;
        for (size_t i = next; i < count && n < kBatch; ++i, ++n) {
            const size_t skip = i == next ? into : 0;
            batch[n].iov_base = const_cast<char*>(static_cast<const char*>(pieces[i].data) + skip);
            batch[n].iov_len = pieces[i].size - skip;
        }
        const ssize_t done = ::writev(fd, batch, static_cast<int>(n));
        if (done < 0) {
            if (errno == EINTR) continue;
            Fail(target_ + ": write failed (" + std::strerror(errno) + ")");
            return false;
        }
        size_t left = static_cast<size_t>(done);
        if (left == 0 && batch[0].iov_len != 0) {
            Fail(target_ + ": write failed (nothing was written)");
            return false;
        }
        while (next < count && left >= pieces[next].size - into) {
            left -= pieces[next].size - into;
            ++next;
            into = 0;
        }
        into += left;
    }
    // The stream learns where the descriptor now is, so that its own
    // writes and seeks go on from there.
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    if (here >= 0 && ::fseeko(file_, here, SEEK_SET) != 0) {
        Fail(target_ + ": write failed (" + std::strerror(errno) + ")");
        return false;
    }
    return true;
#endif
}

void AtomicFile::Reserve(uint64_t size) {
    if (file_ && !into_) ReserveRoom(file_, size);
}

void ReserveRoom(std::FILE* file, uint64_t size) {
#if defined(__linux__)
    // What the stream holds is flushed first, so that the room starts where
    // the next bytes go. A file that cannot (a pipe, a device) says so, and
    // that is all.
    if (!file || size == 0 || std::fflush(file) != 0) return;
    const off_t here = ::ftello(file);
    if (here >= 0) (void)::fallocate(::fileno(file), FALLOC_FL_KEEP_SIZE, here, static_cast<off_t>(size));
#else
    (void)file;
    (void)size;
#endif
}

void ReplacedFiles::Hold(const std::string& path) {
#if defined(__linux__)
    // Without blocking on a named pipe, and only a regular file is kept.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return;
    }
    try {
        held_.push_back(fd);
    } catch (...) {
        ::close(fd);
    }
#else
    (void)path;
#endif
}

void ReplacedFiles::LetGo() {
#if defined(__linux__)
    std::vector<std::thread> closing;
    for (const int fd : held_) {
        try {
            closing.emplace_back([fd] { ::close(fd); });
        } catch (...) {
            ::close(fd);
        }
    }
    for (std::thread& thread : closing) thread.join();
#endif
    held_.clear();
}

void AtomicFile::Fail(const std::string& message) {
    if (error_.empty()) error_ = message;
}

bool AtomicFile::Commit() {
    // From here on the older file moved aside is not brought back: its data
    // file may have been renamed in already.
    if (!aside_.empty()) {
        std::remove(aside_.c_str());
        RunFiles::Instance().Release(aside_);
        aside_.clear();
    }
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
        Abandon();
        return false;
    }
    if (into_) return true;
    if (!ReplaceFile(temp_, written_)) {
        error_ = target_ + ": cannot replace the file (" + std::strerror(errno) + ")";
        Abandon();
        return false;
    }
    RunFiles::Instance().Release(temp_);
    temp_.clear();
    RenameStep();
    return true;
}

bool AtomicFile::MoveOldAside() {
    std::error_code failed;
    if (into_ || written_.empty() || !aside_.empty() || !std::filesystem::exists(written_, failed)) return true;
    std::string name, reason;
    std::FILE* placeholder = CreateTemporary(written_, name, reason);
    if (placeholder) std::fclose(placeholder);
    if (!placeholder || !ReplaceFile(written_, name)) {
        if (placeholder) {
            std::remove(name.c_str());
            RunFiles::Instance().Release(name);
        }
        error_ = target_ + ": cannot move the older file out of the way (" +
                 (placeholder ? std::string(std::strerror(errno)) : reason) + ")";
        return false;
    }
    aside_ = name;
    RenameStep();
    return true;
}

void AtomicFile::Abandon() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        std::remove(temp_.c_str());
        RunFiles::Instance().Release(temp_);
        temp_.clear();
    }
    if (!aside_.empty()) {
        // Not replaced after all: the older file comes back.
        ReplaceFile(aside_, written_);
        RunFiles::Instance().Release(aside_);
        aside_.clear();
    }
}

void RenameStep() {
    static long steps = 0;
    const long stopAfter = runtime::Switches().stopAfterRename;
    if (stopAfter <= 0 || ++steps != stopAfter) return;
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), 137);
#else
    ::kill(::getpid(), SIGKILL);
#endif
}

bool WrittenInPlace(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code failed;
    const fs::file_status status = fs::status(path, failed);
    if (!failed && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) return true;
#if defined(_WIN32)
    return false;
#else
    // A descriptor of this process: what it is open on is written through
    // it, whatever kind of file that is.
    fs::path hop = path;
    for (int hops = 0; hops < 40; ++hops) {
        const std::string text = fs::absolute(hop, failed).lexically_normal().string();
        if (text.rfind("/dev/fd/", 0) == 0 || text == "/dev/stdout" || text == "/dev/stderr" ||
            (text.rfind("/proc/", 0) == 0 && text.find("/fd/") != std::string::npos))
            return true;
        if (!fs::is_symlink(fs::symlink_status(hop, failed))) return false;
        const fs::path next = fs::read_symlink(hop, failed);
        if (failed) return false;
        hop = next.is_absolute() ? next : hop.parent_path() / next;
    }
    return false;
#endif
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
