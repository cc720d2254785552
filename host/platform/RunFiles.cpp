#include "host/platform/RunFiles.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include "host/platform/WindowsApi.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace host::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarkerPrefix = kTemporaryPrefix;
constexpr const char* kMarkerSuffix = ".lock";
constexpr size_t kIdLength = 12;
constexpr const char* kRunPrefixes[] = {kTemporaryPrefix, kPageFilePrefix, kPagingFolderPrefix};
constexpr intptr_t kNoHandle = -1;

std::string RandomId() {
    // The random device alone may repeat itself on some platforms: the clock
    // and an address of this process are mixed in.
    std::random_device random;
    int local = 0;
    uint64_t bits = (static_cast<uint64_t>(random()) << 32) ^ random();
    bits ^= static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
    bits ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&local)) << 7;
    char text[kIdLength + 1];
    std::snprintf(text, sizeof text, "%012llx", static_cast<unsigned long long>(bits & 0xFFFFFFFFFFFFull));
    return text;
}

// Opens (making it when `create`) and locks the marker without waiting.
// kNoHandle when it cannot be opened or someone holds it.
intptr_t LockMarker(const std::string& path, bool create, std::string* reason) {
#if defined(_WIN32)
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (reason) *reason = "Windows error " + std::to_string(GetLastError());
        return kNoHandle;
    }
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        if (reason) *reason = "it is locked by another process";
        CloseHandle(handle);
        return kNoHandle;
    }
    return reinterpret_cast<intptr_t>(handle);
#else
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (fd < 0) {
        if (reason) *reason = std::strerror(errno);
        return kNoHandle;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (reason) *reason = std::strerror(errno);
        ::close(fd);
        return kNoHandle;
    }
    return fd;
#endif
}

// Whether the marker locked through `handle` is still the file at `path`:
// another run sweeping the folder may have locked it in the moment between
// its creation and its lock, taken it for a dead run's and removed it.
bool StillAt(intptr_t handle, const std::string& path) {
#if defined(_WIN32)
    (void)handle;
    std::error_code missing;
    return fs::exists(path, missing);
#else
    struct stat held {}, named {};
    return ::fstat(static_cast<int>(handle), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
#endif
}

void CloseMarker(intptr_t handle) {
    if (handle == kNoHandle) return;
#if defined(_WIN32)
    CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
    ::close(static_cast<int>(handle));
#endif
}

bool IsHex(const std::string& text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The id of a marker's file name, or empty when it is no marker.
std::string MarkerId(const std::string& name) {
    const size_t prefix = std::strlen(kMarkerPrefix), suffix = std::strlen(kMarkerSuffix);
    if (name.size() != prefix + kIdLength + suffix || name.compare(0, prefix, kMarkerPrefix) != 0 ||
        name.compare(prefix + kIdLength, suffix, kMarkerSuffix) != 0)
        return {};
    std::string id = name.substr(prefix, kIdLength);
    return IsHex(id) ? id : std::string();
}

// Whether a name is one this host gives to what the run `id` leaves.
bool BelongsTo(const std::string& name, const std::string& id) {
    for (const char* prefix : kRunPrefixes) {
        const std::string head = prefix + id;
        if (name.compare(0, head.size(), head) == 0 && (name.size() == head.size() || name[head.size()] == '-'))
            return true;
    }
    return false;
}

}  // namespace

RunFiles& RunFiles::Instance() {
    static RunFiles files;
    return files;
}

RunFiles::RunFiles() : id_(RandomId()) {}

RunFiles::~RunFiles() { RemoveAll(); }

bool RunFiles::Claim(const std::string& folder, bool makeFolder, bool keep, std::string& reason) {
    auto held = markers_.find(folder);
    if (held != markers_.end()) {
        held->second.keep = held->second.keep || keep;
        return true;
    }
    std::error_code failed;
    if (makeFolder && !fs::is_directory(folder, failed)) {
        fs::create_directories(folder, failed);
        if (failed) {
            reason = "cannot create the folder: " + failed.message();
            return false;
        }
    }
    SweepLocked(folder);
    const std::string marker = (fs::path(folder) / (kMarkerPrefix + id_ + kMarkerSuffix)).string();
    // Runs starting together sweep each other's fresh markers: the sweeper
    // lets go of one within moments (it removes a marker it could lock),
    // after which this run makes its marker again.
    intptr_t handle = kNoHandle;
    for (int attempt = 0; attempt < 200 && handle == kNoHandle; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        handle = LockMarker(marker, true, &reason);
        if (handle != kNoHandle && !StillAt(handle, marker)) {
            CloseMarker(handle);
            handle = kNoHandle;
            reason = "its marker was removed by another run";
        }
    }
    if (handle == kNoHandle) return false;
    markers_[folder] = Marker{marker, handle, 0, keep};
    return true;
}

void RunFiles::DropMarker(const std::string& folder) {
    auto held = markers_.find(folder);
    if (held == markers_.end() || held->second.keep || held->second.files > 0) return;
    std::error_code ignored;
    fs::remove(held->second.path, ignored);
    CloseMarker(held->second.handle);
    markers_.erase(held);
}

NewFile RunFiles::Create(const std::string& folder, const char* prefix, bool makeFolder, std::string& path,
                         std::string& reason, bool ownerOnly) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) {
        reason = "the run is ending";
        return NewFile::Failed;
    }
    const std::string where = folder.empty() ? std::string(".") : folder;
    if (!Claim(where, makeFolder, false, reason)) return NewFile::Failed;
    for (int attempt = 0; attempt < 100000; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%s-%llx", prefix, id_.c_str(), static_cast<unsigned long long>(next_++));
        path = folder.empty() ? std::string(name) : (fs::path(folder) / name).string();
        const NewFile made = CreateNewFile(path, reason, ownerOnly);
        if (made == NewFile::Exists) continue;
        if (made == NewFile::Created) {
            files_[path] = where;
            ++markers_[where].files;
        } else {
            DropMarker(where);
        }
        return made;
    }
    reason = "every name tried is taken";
    DropMarker(where);
    return NewFile::Exists;
}

bool RunFiles::ClaimFolder(const std::string& folder, std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    return !finished_ && Claim(folder, true, true, reason);
}

void RunFiles::Release(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = files_.find(path);
    if (found == files_.end()) return;
    const std::string folder = found->second;
    files_.erase(found);
    auto held = markers_.find(folder);
    if (held != markers_.end()) --held->second.files;
    DropMarker(folder);
}

void RunFiles::ForgetFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto held = markers_.find(folder);
    if (held == markers_.end()) return;
    std::error_code ignored;
    fs::remove(held->second.path, ignored);
    CloseMarker(held->second.handle);
    markers_.erase(held);
}

void RunFiles::AdoptFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    folders_.push_back(folder);
}

void RunFiles::SweepStale(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    SweepLocked(folder);
}

void RunFiles::SweepLocked(const std::string& folder) {
    std::error_code failed;
    std::vector<std::pair<std::string, std::string>> stale;  // id, marker path
    for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
        const std::string name = it->path().filename().string();
        const std::string id = MarkerId(name);
        if (!id.empty() && id != id_) stale.emplace_back(id, it->path().string());
    }
    for (const auto& [id, marker] : stale) {
        const intptr_t handle = LockMarker(marker, false, nullptr);
        if (handle == kNoHandle) continue;  // its run is alive (or the marker is not ours to judge)
        std::vector<fs::path> left;
        for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
            const std::string name = it->path().filename().string();
            if (name != fs::path(marker).filename().string() && BelongsTo(name, id)) left.push_back(it->path());
        }
        for (const fs::path& path : left) fs::remove_all(path, failed);
        fs::remove(marker, failed);
        CloseMarker(handle);
    }
}

void RunFiles::RemoveAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    std::error_code ignored;
    for (const auto& [file, folder] : files_) fs::remove(file, ignored);
    files_.clear();
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) fs::remove_all(*it, ignored);
    folders_.clear();
    for (auto& [folder, marker] : markers_) {
        fs::remove(marker.path, ignored);
        CloseMarker(marker.handle);
    }
    markers_.clear();
}

#if defined(_WIN32)
namespace {
BOOL WINAPI OnConsoleEvent(DWORD event) {
    RunFiles::Instance().MarkSignalled();
    RunFiles::Instance().RemoveAll();
    ExitProcess(event == CTRL_C_EVENT ? 130 : 143);
    return TRUE;
}
}  // namespace

void RunFiles::HandleSignals() { SetConsoleCtrlHandler(&OnConsoleEvent, TRUE); }

void RunFiles::AwaitSignalEnd() {
    while (signalled_) Sleep(1000);
}
#else
namespace {
int gSignalPipe[2] = {-1, -1};

// Only tells the watcher: writing to a pipe is safe in a signal handler.
void OnSignal(int signal) {
    const unsigned char code = static_cast<unsigned char>(signal);
    if (::write(gSignalPipe[1], &code, 1) < 0) ::_exit(128 + signal);
}
}  // namespace

void RunFiles::HandleSignals() {
    // A thread of its own waits for the handler's word and cleans up with
    // ordinary calls while the program's own work is simply abandoned. The
    // signal mask stays as it was, so programs this one starts get the
    // usual signals.
    if (gSignalPipe[0] >= 0 || ::pipe(gSignalPipe) != 0) return;
    ::fcntl(gSignalPipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(gSignalPipe[1], F_SETFD, FD_CLOEXEC);
    std::thread([] {
        unsigned char code = 0;
        while (::read(gSignalPipe[0], &code, 1) < 0 && errno == EINTR) {
        }
        RunFiles::Instance().MarkSignalled();
        RunFiles::Instance().RemoveAll();
        ::_exit(code == SIGINT ? 130 : 143);
    }).detach();
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void RunFiles::AwaitSignalEnd() {
    while (signalled_) ::pause();
}
#endif

}  // namespace host::platform
