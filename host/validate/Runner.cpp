#include "host/validate/Runner.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#if defined(_WIN32)
#include "host/platform/WindowsApi.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace host::validate {

namespace {

using Clock = std::chrono::steady_clock;

// Entries of this process's environment, with `changes` in place of those
// of the same names.
std::vector<std::string> Environment(const std::vector<std::string>& changes);

#if defined(_WIN32)
std::string ExceptionName(DWORD code) {
    switch (code) {
        case 0xC0000005: return "access violation";
        case 0xC00000FD: return "stack overflow";
        case 0xC0000094: return "integer division by zero";
        case 0xC000001D: return "illegal instruction";
        case 0xC0000409: return "stack buffer overrun or fast fail";
        case 0xC0000374: return "heap corruption";
        case 0xE06D7363: return "uncaught C++ exception";
        case 0x80000003: return "breakpoint";
        default: return {};
    }
}

// One argument as the C run-time splits a command line back.
std::string QuoteArgument(const std::string& text) {
    if (!text.empty() && text.find_first_of(" \t\"") == std::string::npos) return text;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
        else quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

std::vector<std::string> Environment(const std::vector<std::string>& changes) {
    std::vector<std::string> entries;
    LPCH block = GetEnvironmentStringsA();
    for (const char* p = block; p && *p; p += std::strlen(p) + 1) entries.emplace_back(p);
    if (block) FreeEnvironmentStringsA(block);
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('=') + 1);
        for (auto it = entries.begin(); it != entries.end();)
            it = _strnicmp(it->c_str(), name.c_str(), name.size()) == 0 ? entries.erase(it) : it + 1;
        entries.push_back(change);
    }
    return entries;
}
#else
std::string SignalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "segmentation fault";
        case SIGABRT: return "aborted";
        case SIGBUS: return "bus error";
        case SIGFPE: return "arithmetic error";
        case SIGILL: return "illegal instruction";
        case SIGKILL: return "killed";
        default: return strsignal(signal) ? strsignal(signal) : "";
    }
}

std::vector<std::string> Environment(const std::vector<std::string>& changes) {
    std::vector<std::string> entries;
    for (char** p = environ; p && *p; ++p) entries.emplace_back(*p);
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('=') + 1);
        for (auto it = entries.begin(); it != entries.end();)
            it = it->compare(0, name.size(), name) == 0 ? entries.erase(it) : it + 1;
        entries.push_back(change);
    }
    return entries;
}
#endif

}  // namespace

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ProgramPath() {
#if defined(_WIN32)
    char path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return n == 0 || n >= sizeof path ? std::string() : std::string(path, n);
#else
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::string() : self.string();
#endif
}

ChildRun RunChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, double seconds, const std::string& outputFile) {
    ChildRun run;
    const std::vector<std::string> entries = Environment(environment);
    const Clock::time_point start = Clock::now();
    const auto limit = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
#if defined(_WIN32)
    std::string line = QuoteArgument(program);
    for (const std::string& a : arguments) line += " " + QuoteArgument(a);
    std::string block;
    for (const std::string& e : entries) block += e + '\0';
    block += '\0';
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        run.ending = "cannot create " + outputFile;
        return run;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0');
    const BOOL created = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        block.data(), nullptr, &startup, &process);
    CloseHandle(output);
    if (!created) {
        run.ending = "cannot start " + program + " (error " + std::to_string(GetLastError()) + ")";
        return run;
    }
    run.started = true;
    const DWORD waitMs = static_cast<DWORD>(seconds * 1000.0);
    if (WaitForSingleObject(process.hProcess, waitMs) == WAIT_TIMEOUT) {
        run.timedOut = true;
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.exitCode = static_cast<int>(code);
    if (!run.timedOut) {
        const std::string name = ExceptionName(code);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        run.ending = code >= 0xC0000000u || !name.empty()
                         ? "exception " + std::string(hex) + (name.empty() ? "" : " (" + name + ")")
                         : "exit status " + std::to_string(code);
    }
    (void)limit;
#else
    std::vector<char*> argv;
    std::vector<std::string> all = {program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = entries;
    std::vector<char*> envp;
    for (std::string& e : envCopy) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) {
        run.ending = "cannot create " + outputFile;
        return run;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::dup2(output, 1);
        ::dup2(output, 2);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output);
    if (pid < 0) {
        run.ending = "cannot start " + program;
        return run;
    }
    run.started = true;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) {
            status = 0;
            break;
        }
        if (Clock::now() >= limit) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!run.timedOut) {
        if (WIFSIGNALED(status)) {
            run.signal = WTERMSIG(status);
            const std::string name = SignalName(run.signal);
            run.ending = "signal " + std::to_string(run.signal) + (name.empty() ? "" : " (" + name + ")");
        } else {
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run.ending = "exit status " + std::to_string(run.exitCode);
        }
    }
#endif
    if (run.timedOut) run.ending = "no answer within " + std::to_string(static_cast<int>(seconds)) + " s, stopped";
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.output = ReadWholeFile(outputFile);
    return run;
}

std::string TellingLine(const std::string& output) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
        at = end + 1;
    }
    // The validator's own note of what the check was doing ("during ...").
    std::string during;
    for (const std::string& line : lines)
        if (line.compare(0, 7, "during ") == 0) during = line;
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "terminate called",
                             "Assertion", "SUMMARY:"})
        for (const std::string& line : lines)
            if (line.find(mark) != std::string::npos) {
                const size_t from = line.find("ERROR: ");
                return (from != std::string::npos ? line.substr(from) : line) + (during.empty() ? "" : ", " + during);
            }
    return lines.empty() ? std::string() : lines.back();
}

}  // namespace host::validate
