/*
 * Answers small questions about the running process and its surroundings, with a Windows and a
 * POSIX branch inside the functions that differ. The functions keep no state between calls, and
 * ThreadCountSettled works by polling ThreadCount. What cannot be found out comes back as a plain
 * value: an empty string, 80 columns or a count of -1.
 */
#include "host/platform/System.h"

#if defined(_WIN32)
#include <io.h>
#include "host/platform/WindowsApi.h"
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <thread>

namespace host::platform {

std::string ProgramFolder() {
#if defined(_WIN32)
    char path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length equal to the buffer's size means the path was cut short, which counts as unknown.
    if (n == 0 || n >= sizeof path) return std::string();
    return std::filesystem::path(std::string(path, n)).parent_path().string();
#else
    std::error_code failed;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::string() : self.parent_path().string();
#endif
}

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return ::isatty(::fileno(stream)) != 0;
#endif
}

int TerminalColumns(std::FILE* stream) {
#if defined(_WIN32)
    (void)stream;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        // Both edges are inclusive: a window from 0 to 119 has 120 columns.
        int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns >= 40) return columns;
    }
    return 80;
#else
    struct winsize size {};
    // Fewer than 40 columns, the 0 of a terminal that does not know its size included, gives 80.
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col >= 40) return size.ws_col;
    return 80;
#endif
}

const char* ClearLine() {
#if defined(_WIN32)
    // Consoles without escape sequences: overwrite with spaces.
    return "\r                                                                               \r";
#else
    return "\r\x1b[K";
#endif
}

std::string Printable(const std::string& text, bool keepLines) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, pass unchanged; as a signed char
        // they would be negative and be escaped.
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 0x20 && byte != 0x7F) || (keepLines && (c == '\n' || c == '\t'))) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    return out;
}

std::string NotARegularFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code failed;
    // Links are followed, so a link to a regular file counts as one.
    const fs::file_status status = fs::status(path, failed);
    if (fs::is_regular_file(status)) return {};
    if (!fs::exists(status)) return ": no such file";
    if (fs::is_directory(status)) return " is a folder";
    if (fs::is_character_file(status)) return " is a character device";
    if (fs::is_block_file(status)) return " is a block device";
    if (fs::is_fifo(status)) return " is a named pipe";
    if (fs::is_socket(status)) return " is a socket";
    return " is not a regular file";
}

int ThreadCount() {
#if defined(__linux__)
    // Threads that have ended (and been joined) may still be listed for a
    // moment as they are taken down: only those still running count.
    std::error_code failed;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", failed), end; !failed && it != end;
         it.increment(failed)) {
        // Plain calls: the file goes when its thread does, mid-read too.
        char text[512];
        const int fd = ::open((it->path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t got = fd >= 0 ? ::read(fd, text, sizeof text - 1) : -1;
        if (fd >= 0) ::close(fd);
        // The thread ended between the listing and the read, so it does not count.
        if (got <= 0) continue;
        text[got] = '\0';
        // The thread's name stands in parentheses and may itself hold spaces or ')', so the last
        // ')' is the one to look for: in "7 (a) b) S 1" the state is S. Text without one counts as
        // a running thread.
        const char* close = std::strrchr(text, ')');
        const char state = close && close[1] == ' ' ? close[2] : 'R';
        if (state != 'Z' && state != 'X') ++count;
    }
    return failed ? -1 : count;
#else
    return -1;
#endif
}

int ThreadCountSettled(int expected) {
    int count = ThreadCount();
    // A count of -1 ends the wait at once when `expected` is 0 or more.
    for (int wait = 0; count > expected && wait < 50; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = ThreadCount();
    }
    return count;
}

void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

}  // namespace host::platform
