// For tests of the parallel loop: setting HX_THREADS for a scope, and the
// number of threads the process has now.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

namespace hxtest {

inline void SetThreadsVariable(const char* value) {
#if defined(_WIN32)
    _putenv_s("HX_THREADS", value ? value : "");
#else
    if (value) {
        setenv("HX_THREADS", value, 1);
    } else {
        unsetenv("HX_THREADS");
    }
#endif
}

// HX_THREADS as given for the life of the object, then as it was.
class ScopedThreads {
public:
    explicit ScopedThreads(int threads) : ScopedThreads(std::to_string(threads).c_str()) {}
    explicit ScopedThreads(const char* value) {
        const char* old = std::getenv("HX_THREADS");
        had_ = old != nullptr;
        if (old) old_ = old;
        SetThreadsVariable(value);
    }
    ~ScopedThreads() { SetThreadsVariable(had_ ? old_.c_str() : nullptr); }
    ScopedThreads(const ScopedThreads&) = delete;
    ScopedThreads& operator=(const ScopedThreads&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

// Threads of this process: the entries of /proc/self/task, or a Toolhelp
// snapshot on Windows. -1 when they cannot be counted.
inline int ProcessThreads() {
#if defined(_WIN32)
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    int count = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == self) ++count;
    CloseHandle(snapshot);
    return count;
#else
    DIR* folder = opendir("/proc/self/task");
    if (!folder) return -1;
    int count = 0;
    while (dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.') ++count;
    closedir(folder);
    return count;
#endif
}

// The thread count once it is at most `expected`, or as it is after a
// second. A joined thread may still be listed for a moment while the system
// finishes removing it; one that is still running stays.
inline int ProcessThreadsSettled(int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int count = ProcessThreads();
    while (count > expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = ProcessThreads();
    }
    return count;
}

}  // namespace hxtest
