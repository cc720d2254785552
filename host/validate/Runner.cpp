/*
 * Runs each check in a child process and tells how it ended. RunChild starts the program with its
 * output going to a file, hands it a secret over one pipe, and gathers a reply from a second pipe
 * that counts only if it begins with that secret. In the child, OpenChannel must come before
 * Answer, since it stores the handle Answer writes to. SetUpProcessBound belongs before the first
 * RunChild, so that children fall under a shared job object or pids cgroup; on Linux without a
 * cgroup, RunChild counts the descendants itself. TearDownProcessBound gives the shared bound up
 * at the end.
 */
#include "host/validate/Runner.h"

#include "host/runtime/TestSwitches.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#if defined(_WIN32)
#include "host/platform/WindowsApi.h"
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
// POSIX leaves this declaration to the program. It has to stand at global scope, outside the
// namespace, to name the C library's variable.
extern char** environ;
#endif

namespace host::validate {

namespace {

using Clock = std::chrono::steady_clock;

// Entries of this process's environment, with `changes` in place of those
// of the same names.
std::vector<std::string> Environment(const std::vector<std::string>& changes);

#if defined(_WIN32)
// An empty name means the code is not in this table. RunChild relies on that: 0x80000003 lies
// below 0xC0000000 and is reported as an exception only because it has a name here.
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
    // An empty argument still needs its quotes, or it would vanish from the command line and shift
    // those after it.
    if (!text.empty() && text.find_first_of(" \t\"") == std::string::npos) return text;
    std::string quoted = "\"";
    // Backslashes are held back until the next character shows whether they stand before a quote,
    // as only there do they have a special meaning.
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes 1 * 2 + 1 = 3 backslashes and the quote, which the
        // run-time reads back as one backslash and a literal quote. Before other characters
        // backslashes are copied as they are.
        if (c == '"') quoted.append(backslashes * 2 + 1, '\\');
        else quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows, so trailing backslashes are doubled; a single one left at the end
    // would turn that quote into a literal character.
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

std::vector<std::string> Environment(const std::vector<std::string>& changes) {
    std::vector<std::string> entries;
    LPCH block = GetEnvironmentStringsA();
    // The block is a row of zero-terminated strings ended by an empty one, so p moves past each
    // string and its terminator.
    for (const char* p = block; p && *p; p += std::strlen(p) + 1) entries.emplace_back(p);
    if (block) FreeEnvironmentStringsA(block);
    for (const std::string& change : changes) {
        // The name keeps its '=', so a change of PATH= does not touch PATHEXT=. Changes must have
        // the form NAME=value: without '=' the name would be empty and match every entry.
        const std::string name = change.substr(0, change.find('=') + 1);
        // Windows treats variable names without regard to case, so Path= gives way to PATH=. All
        // matching entries go before the new one is added, which leaves one per name.
        for (auto it = entries.begin(); it != entries.end();)
            it = _strnicmp(it->c_str(), name.c_str(), name.size()) == 0 ? entries.erase(it) : it + 1;
        entries.push_back(change);
    }
    return entries;
}
#else
// Signals outside the table take the system's own text, or an empty name when it has none;
// RunChild then prints the number alone.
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
        // Here names are case-sensitive, so the bytes are compared exactly, again with the '='
        // included.
        for (auto it = entries.begin(); it != entries.end();)
            it = it->compare(0, name.size(), name) == 0 ? entries.erase(it) : it + 1;
        entries.push_back(change);
    }
    return entries;
}
#endif


// The bound on the processes (and threads, where the system counts them
// together) of one check: room for every thread the check's builds may
// start, and far below what would fill a machine's process table.
int ProcessLimit() { return 128 + 2 * static_cast<int>(std::thread::hardware_concurrency()); }

// The other end of the channel: what the child's arguments name.
std::string ChannelSpec(intptr_t in, intptr_t out) { return std::to_string(in) + ":" + std::to_string(out); }

// A child's reply: the secret, a line break, the answer. False when the
// secret is not there.
bool TakeReply(const std::string& bytes, const std::string& secret, std::string& answer) {
    // An empty secret is refused, since otherwise any bytes starting with a line break would pass.
    // With the secret "ab", the bytes "ab\nok" give the answer "ok", and "ab\n" gives an empty
    // answer that still counts as a reply.
    if (secret.empty() || bytes.size() < secret.size() + 1 || bytes.compare(0, secret.size(), secret) != 0 ||
        bytes[secret.size()] != '\n')
        return false;
    answer = bytes.substr(secret.size() + 1);
    return true;
}

#if defined(_WIN32)
// Shared by all children of the run. It is non-null only while a job with its limits in force
// exists.
HANDLE gJob = nullptr;
#else
// The pids cgroup of this run ("" when none could be made) and its version.
std::string gCgroup;
int gCgroupVersion = 0;
// Set on the first call of SetUpProcessBound whatever its outcome, so a failed set-up is not tried
// again.
bool gBoundSetUp = false;

// Opens existing files only, as control files are made by the kernel. The text goes out in one
// write, because the kernel takes each write to such a file as a complete request; a short write
// or a failing close counts as failure.
bool WriteText(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

// A file of /proc or of a cgroup, read with plain calls: these files may
// vanish or fail while they are read (a process that ended), which is not
// an error here.
std::string ReadSystemFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    // An error ends the loop just as the end of the file does, and the text read so far is
    // returned.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return text;
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string text = ReadSystemFile(path);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // A last line without a line break is kept, while a text that ends in one yields no extra
        // empty line.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Makes a cgroup of this run under `parent` with a pids limit; "" when the
// system does not let it.
std::string MakePidsCgroup(const std::string& parent) {
    // The process id keeps validators running side by side apart. mkdir also fails when the folder
    // already exists, and then no cgroup is used.
    const std::string folder = parent + "/hxhost-validate-" + std::to_string(::getpid());
    if (::mkdir(folder.c_str(), 0755) != 0) return {};
    struct stat info {};
    // pids.max is there only when the parent passes the pids controller on to its children.
    // Without it, or when the limit cannot be written, the folder would bound nothing, so it is
    // removed again.
    if (::stat((folder + "/pids.max").c_str(), &info) != 0 ||
        !WriteText(folder + "/pids.max", std::to_string(ProcessLimit()))) {
        ::rmdir(folder.c_str());
        return {};
    }
    return folder;
}

// Every process below this one (children, theirs, ...), from /proc, with
// whether it still runs (not a zombie).
std::vector<std::pair<pid_t, bool>> Descendants() {
    std::vector<std::pair<pid_t, bool>> found;
#if defined(__linux__)
    // One pass over /proc sorts the processes by parent, and the walk below then needs no further
    // reads. The result is a snapshot: processes may start or end while it is taken, which is why
    // EndDescendants repeats it.
    std::map<pid_t, std::vector<std::pair<pid_t, bool>>> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Entries that are not process ids, such as "self", parse to 0 or leave characters over.
        if (pid <= 0 || *end != '\0') continue;
        const std::string stat = ReadSystemFile("/proc/" + std::string(entry->d_name) + "/stat");
        // The program name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are read after the last one. "42 (a) b) S 7 ..." gives state S and parent 7.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2) continue;
        // Zombies stay in the list, marked as not running, because EndDescendants still has to
        // wait for them.
        children[static_cast<pid_t>(parent)].push_back({static_cast<pid_t>(pid), state != 'Z' && state != 'X'});
    }
    ::closedir(proc);
    // Walks down from this process. An orphan whose parent has ended is still found, because
    // SetUpProcessBound makes this process the subreaper that such orphans are handed to.
    std::vector<pid_t> next{::getpid()};
    while (!next.empty()) {
        const pid_t at = next.back();
        next.pop_back();
        for (const auto& child : children[at]) {
            found.push_back(child);
            next.push_back(child.first);
        }
    }
#endif
    return found;
}

// How many of this process's descendants run.
int RunningDescendants() {
    int running = 0;
    for (const auto& process : Descendants()) running += process.second ? 1 : 0;
    return running;
}

// Ends every descendant and every process of the cgroup; the number that
// were running when it began.
int EndDescendants() {
    // -1 means that nothing has been counted yet. Only the first round counts, since later rounds
    // see what the kills have left.
    int running = -1;
    // The rounds are bounded, so a process that cannot be killed holds the validator for some ten
    // seconds or more (10000 rounds of at least 1 ms), not for good.
    for (int round = 0; round < 10000; ++round) {
        const auto found = Descendants();
        std::vector<pid_t> grouped;
        if (!gCgroup.empty())
            for (const std::string& line : Lines(gCgroup + "/cgroup.procs"))
                if (const long pid = std::atol(line.c_str()); pid > 0) grouped.push_back(static_cast<pid_t>(pid));
        if (running < 0) {
            running = 0;
            for (const auto& process : found) running += process.second ? 1 : 0;
            // Adds members of the cgroup that the walk through /proc did not find, without
            // counting twice those it did.
            for (pid_t pid : grouped) {
                bool known = false;
                for (const auto& process : found) known = known || process.first == pid;
                running += known ? 0 : 1;
            }
        }
        // Zombies are in the found list too, so the loop goes on until they have been waited for,
        // not merely killed.
        if (found.empty() && grouped.empty()) break;
        // Stopped first, so that none starts another meanwhile; then ended.
        for (const auto& process : found) ::kill(process.first, SIGSTOP);
        for (pid_t pid : grouped) ::kill(pid, SIGSTOP);
        for (const auto& process : found) ::kill(process.first, SIGKILL);
        for (pid_t pid : grouped) ::kill(pid, SIGKILL);
        // Reaps any child of this process, orphans handed to it included. It would also take the
        // status of RunChild's own child, so RunChild must fetch that before it calls this
        // function.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return running < 0 ? 0 : running;
}
#endif

}  // namespace

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ProgramPath() {
#if defined(_WIN32)
    char path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length that fills the buffer means the path was cut off; an empty result is returned
    // instead of a wrong path.
    return n == 0 || n >= sizeof path ? std::string() : std::string(path, n);
#else
    std::error_code failed;
    // Where the system has no such link the result is empty.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::string() : self.string();
#endif
}

std::string NewSecret() {
    std::random_device random;
    std::string secret;
    static const char kHex[] = "0123456789abcdef";
    // Each digit carries 4 random bits, 128 in all. Hexadecimal digits contain no line break, so
    // the one Answer puts after the secret marks its end clearly.
    for (int i = 0; i < 32; ++i) secret += kHex[random() & 15];
    return secret;
}

namespace {
// Set by OpenChannel, then used and closed by Answer, so a channel carries a single answer.
intptr_t gChannelOut = -1;
}  // namespace

// The spec is the text ChannelSpec makes: "5:8" means read the secret from 5 and answer on 8.
// Reading goes on to the end of the pipe, so this returns only once RunChild has closed its
// writing end.
bool OpenChannel(const std::string& spec, std::string& secret) {
    const size_t colon = spec.find(':');
    if (colon == std::string::npos) return false;
    const intptr_t in = static_cast<intptr_t>(std::strtoll(spec.c_str(), nullptr, 10));
    gChannelOut = static_cast<intptr_t>(std::strtoll(spec.c_str() + colon + 1, nullptr, 10));
    secret.clear();
    char buffer[256];
#if defined(_WIN32)
    HANDLE handle = reinterpret_cast<HANDLE>(in);
    DWORD got = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) secret.append(buffer, got);
    CloseHandle(handle);
    // Processes started later do not inherit the answering end, so they cannot hold the pipe open.
    SetHandleInformation(reinterpret_cast<HANDLE>(gChannelOut), HANDLE_FLAG_INHERIT, 0);
#else
    for (ssize_t got; (got = ::read(static_cast<int>(in), buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        secret.append(buffer, static_cast<size_t>(got));
    }
    ::close(static_cast<int>(in));
    // Programs the plug-in starts do not get it.
    ::fcntl(static_cast<int>(gChannelOut), F_SETFD, FD_CLOEXEC);
#endif
    return !secret.empty();
}

// True only when every byte was written. A pipe may take less than it is offered, so both branches
// loop, and the handle is closed even after a failure.
bool Answer(const std::string& secret, const std::string& answer) {
    const std::string bytes = secret + "\n" + answer;
    size_t done = 0;
#if defined(_WIN32)
    HANDLE handle = reinterpret_cast<HANDLE>(gChannelOut);
    while (done < bytes.size()) {
        DWORD wrote = 0;
        if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote, nullptr)) break;
        done += wrote;
    }
    CloseHandle(handle);
#else
    const int fd = static_cast<int>(gChannelOut);
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    ::close(fd);
#endif
    return done == bytes.size();
}

void SetUpProcessBound() {
#if defined(_WIN32)
    if (gJob) return;
    gJob = CreateJobObjectA(nullptr, nullptr);
    if (!gJob) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Kill-on-close ends whatever is still in the job when its last handle goes, including when
    // the validator itself dies.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    limits.BasicLimitInformation.ActiveProcessLimit = static_cast<DWORD>(ProcessLimit());
    // A job without its limits is dropped, so that a non-null gJob can be read as "the bound
    // holds", as ProcessBoundText does.
    if (!SetInformationJobObject(gJob, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(gJob);
        gJob = nullptr;
    }
#else
    if (gBoundSetUp) return;
    gBoundSetUp = true;
#if defined(__linux__)
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    if (runtime::Switches().noCgroup) return;  // the count alone
    // This process's cgroups, by hierarchy: "ID:CONTROLLERS:PATH".
    std::string v1Path, v2Path;
    bool v2 = false;
    for (const std::string& line : Lines("/proc/self/cgroup")) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        // The added commas let ",pids," match a whole controller name wherever it stands in the
        // list. The version 2 line "0::/a/b" has no controllers, so it becomes ",," and its path
        // is "/a/b".
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        if (controllers == ",,") {
            v2 = true;
            v2Path = line.substr(second + 1);
        } else if (controllers.find(",pids,") != std::string::npos) {
            v1Path = line.substr(second + 1);
        }
    }
    // Where the hierarchies are mounted: mountinfo's fifth field, the file
    // system type after " - ", and the super options last.
    for (const std::string& line : Lines("/proc/self/mountinfo")) {
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::vector<std::string> fields;
        size_t at = 0;
        // Only the five leading fields are split off. The number of optional fields after them
        // varies, so the type and options are found from the dash instead.
        for (int i = 0; i < 5 && at < dash; ++i) {
            const size_t end = line.find(' ', at);
            fields.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        char type[64] = {0}, source[256] = {0}, options[512] = {0};
        if (fields.size() < 5 || std::sscanf(line.c_str() + dash + 3, "%63s %255s %511s", type, source, options) != 3)
            continue;
        const std::string mount = fields[4];
        // Each version 1 hierarchy has its own mount, and the super options name its controllers;
        // only the one with pids is of use.
        if (v1Path.size() && std::string(type) == "cgroup" &&
            ("," + std::string(options) + ",").find(",pids,") != std::string::npos) {
            // A path of "/" is left out to avoid a stray slash: mount "/m" gives the parent "/m"
            // for path "/" and "/m/a" for path "/a".
            gCgroup = MakePidsCgroup(mount + (v1Path == "/" ? "" : v1Path));
            if (!gCgroup.empty()) gCgroupVersion = 1;
        } else if (v2 && std::string(type) == "cgroup2") {
            const std::string parent = mount + (v2Path == "/" ? "" : v2Path);
            // The parent must have the controller itself before it can pass it on.
            if (ReadSystemFile(parent + "/cgroup.controllers").find("pids") == std::string::npos) continue;
            // The outcome is not looked at here, since the controller may already be passed on;
            // MakePidsCgroup finds out by looking for pids.max.
            WriteText(parent + "/cgroup.subtree_control", "+pids");
            gCgroup = MakePidsCgroup(parent);
            if (!gCgroup.empty()) gCgroupVersion = 2;
        }
        // The first cgroup that could be made ends the search. After a failure the remaining
        // mounts are still tried, as both versions can be mounted at once.
        if (!gCgroup.empty()) break;
    }
#endif
#endif
}

std::string ProcessBoundText() {
    const std::string limit = std::to_string(ProcessLimit());
#if defined(_WIN32)
    return gJob ? "a job object, at most " + limit + " processes" : "none (no job object)";
#else
    if (!gCgroup.empty())
        return "a pids cgroup (v" + std::to_string(gCgroupVersion) + "), at most " + limit + " processes and threads";
#if defined(__linux__)
    return "the validator's own count, at most " + limit + " processes";
#else
    return "none on this system";
#endif
#endif
}

void TearDownProcessBound() {
#if defined(_WIN32)
    // Closing the handle also ends any process still in the job, through its kill-on-close limit.
    if (gJob) CloseHandle(gJob);
    gJob = nullptr;
#else
    if (!gCgroup.empty()) {
        // A cgroup that still holds processes cannot be removed, so they are ended first.
        EndDescendants();
        ::rmdir(gCgroup.c_str());
    }
    gCgroup.clear();
#endif
}

// On a failure before the child runs, `started` is not set and `ending` says why. Calls must not
// overlap: the clean-up ends every process below the validator, or in its job, not only those of
// this call.
ChildRun RunChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, double seconds, const std::string& outputFile,
                  const std::string& secret) {
    ChildRun run;
    std::string replyBytes;
    const std::vector<std::string> entries = Environment(environment);
    const Clock::time_point start = Clock::now();
    const auto limit = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
#if defined(_WIN32)
    // Makes the output file and all four pipe ends inheritable at first; the two ends that belong
    // to the validator are withdrawn just below.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 1 << 16)) {
        run.ending = "cannot make the channel to the child";
        return run;
    }
    // If the child held a copy of this writing end, it would never see the end of the secret, and
    // OpenChannel would wait for ever.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    auto closeAll = [&] {
        for (HANDLE* h : {&inRead, &inWrite, &outRead, &outWrite})
            if (*h) {
                CloseHandle(*h);
                *h = nullptr;
            }
    };
    std::string line = QuoteArgument(program);
    // The placeholder argument is replaced by the handle numbers, which stay valid in the child
    // because inherited handles keep their values.
    for (const std::string& a : arguments)
        line += " " + QuoteArgument(a == kChannelArgument ? ChannelSpec(reinterpret_cast<intptr_t>(inRead),
                                                                        reinterpret_cast<intptr_t>(outWrite))
                                                          : a);
    // Zero-terminated strings with one more zero at the end, the layout CreateProcess expects.
    std::string block;
    for (const std::string& e : entries) block += e + '\0';
    block += '\0';
    HANDLE output = CreateFileA(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        closeAll();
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
    // CreateProcess takes the command line as a writable buffer, so it gets a copy.
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0');
    const BOOL created = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                        block.data(), nullptr, &startup, &process);
    CloseHandle(output);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    inRead = outWrite = nullptr;
    if (!created) {
        closeAll();
        run.ending = "cannot start " + program + " (error " + std::to_string(GetLastError()) + ")";
        return run;
    }
    run.started = true;
    // In the job before it runs a single instruction of the plug-in.
    if (gJob) AssignProcessToJobObject(gJob, process.hProcess);
    ResumeThread(process.hThread);
    DWORD wrote = 0;
    WriteFile(inWrite, secret.data(), static_cast<DWORD>(secret.size()), &wrote, nullptr);
    // Closing this end is what tells the child that the secret is complete.
    CloseHandle(inWrite);
    inWrite = nullptr;
    // Looks before it reads: ReadFile on an empty pipe would block, and the time limit would go
    // unchecked.
    auto drain = [&] {
        DWORD available = 0;
        char buffer[4096];
        while (PeekNamedPipe(outRead, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            DWORD got = 0;
            if (!ReadFile(outRead, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
            replyBytes.append(buffer, got);
        }
    };
    for (;;) {
        // Emptied in every round, so that a child with a reply larger than the pipe's buffer does
        // not block in its write until the limit. The 5 ms wait below sets the pace.
        drain();
        if (WaitForSingleObject(process.hProcess, 5) != WAIT_TIMEOUT) break;
        if (Clock::now() >= limit) {
            run.timedOut = true;
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
            break;
        }
    }
    // The child has ended by now, so what is still active in the job was left behind by it. It is
    // counted before it is ended; the job itself is kept for the next child.
    if (gJob) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (QueryInformationJobObject(gJob, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                      nullptr))
            run.leftRunning = static_cast<int>(accounting.ActiveProcesses);
        TerminateJobObject(gJob, 1);
    }
    // Picks up what was written between the last round and the end.
    drain();
    closeAll();
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.exitCode = static_cast<int>(code);
    if (!run.timedOut) {
        const std::string name = ExceptionName(code);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        // 0xC0000005 gives "exception 0xC0000005 (access violation)", while 3 gives "exit status
        // 3".
        run.ending = code >= 0xC0000000u || !name.empty()
                         ? "exception " + std::string(hex) + (name.empty() ? "" : " (" + name + ")")
                         : "exit status " + std::to_string(code);
    }
#else
    // -1 marks an end that is not open, which closeChannel passes over.
    int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1};
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
        for (int fd : {toChild[0], toChild[1]})
            if (fd >= 0) ::close(fd);
        run.ending = "cannot make the channel to the child";
        return run;
    }
    // This side's ends are not the child's.
    ::fcntl(toChild[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(fromChild[0], F_SETFD, FD_CLOEXEC);
    // argv and envp are built before the fork, because building them allocates memory, which is
    // not allowed between fork and exec. They point into `all` and `envCopy`, so those must not
    // change or grow once the pointers are taken.
    std::vector<char*> argv;
    std::vector<std::string> all = {program};
    for (const std::string& a : arguments) all.push_back(a == kChannelArgument ? ChannelSpec(toChild[0], fromChild[1]) : a);
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = entries;
    std::vector<char*> envp;
    for (std::string& e : envCopy) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    auto closeChannel = [&] {
        for (int* fd : {&toChild[0], &toChild[1], &fromChild[0], &fromChild[1]})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    };
    // Closed on exec, yet the child keeps its output: the copies dup2 makes at 1 and 2 do not
    // carry that flag.
    const int output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) {
        closeChannel();
        run.ending = "cannot create " + outputFile;
        return run;
    }
    // When execve fails, the child leaves with 127, so a program that cannot be run shows as
    // started with "exit status 127". The pid < 0 branch covers only a failed fork.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::dup2(output, 1);
        ::dup2(output, 2);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // Forgotten once closed, as the system may give the same numbers to other files, which
    // closeChannel would then close.
    toChild[0] = fromChild[1] = -1;
    if (pid < 0) {
        closeChannel();
        run.ending = "cannot start " + program;
        return run;
    }
    run.started = true;
    // Into the cgroup before the child, waiting for the secret, can load
    // the plug-in.
    if (!gCgroup.empty()) WriteText(gCgroup + "/cgroup.procs", std::to_string(pid));
    // A write may be cut short or interrupted by a signal, so it goes on from where it stopped.
    // The child's wait for the secret ends when this end is closed after the loop.
    for (size_t done = 0; done < secret.size();) {
        const ssize_t wrote = ::write(toChild[1], secret.data() + done, secret.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    ::close(toChild[1]);
    toChild[1] = -1;
    ::fcntl(fromChild[0], F_SETFL, ::fcntl(fromChild[0], F_GETFL) | O_NONBLOCK);
    // The pipe does not block now, so an empty one gives an error and ends the loop; 0 means that
    // no process holds the writing end any more.
    auto drain = [&] {
        char buffer[4096];
        for (ssize_t got; (got = ::read(fromChild[0], buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            replyBytes.append(buffer, static_cast<size_t>(got));
        }
    };
    int status = 0;
    bool reaped = false;
    for (int round = 0;; ++round) {
        drain();
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            reaped = true;
            break;
        }
        // The status cannot be had, so `reaped` stays false and the run is reported as an end that
        // could not be read.
        if (done < 0) {
            status = 0;
            break;
        }
        if (Clock::now() >= limit) {
            run.timedOut = true;
            ::kill(pid, SIGKILL);
            // Waiting without a limit is fine after SIGKILL, and it collects the status before
            // EndDescendants reaps whatever it finds.
            reaped = ::waitpid(pid, &status, 0) == pid;
            break;
        }
        // Without a cgroup, the bound is this count of the check's
        // processes, every 20 ms or so.
        if (gCgroup.empty() && round % 10 == 9 && RunningDescendants() > ProcessLimit()) {
            run.overBound = true;
            ::kill(pid, SIGKILL);
            reaped = ::waitpid(pid, &status, 0) == pid;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Comes after the child itself has been waited for, so the number covers only what the child
    // left behind. Ending those first also means that the last drain misses nothing they wrote.
    run.leftRunning = EndDescendants();
    drain();
    closeChannel();
    if (!run.timedOut && !run.overBound && reaped) {
        if (WIFSIGNALED(status)) {
            run.signal = WTERMSIG(status);
            const std::string name = SignalName(run.signal);
            run.ending = "signal " + std::to_string(run.signal) + (name.empty() ? "" : " (" + name + ")");
        } else {
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run.ending = "exit status " + std::to_string(run.exitCode);
        }
    } else if (!run.timedOut && !reaped) {
        run.exitCode = -1;
        run.ending = "an end that could not be read";
    }
    // Replaces any other ending, as the kill was the validator's own doing and its signal says
    // nothing about the check.
    if (run.overBound) {
        run.ending = "more than " + std::to_string(ProcessLimit()) + " processes running, all ended";
        run.exitCode = -1;
    }
#endif
    // The limit is cut to whole seconds in the text: 2.5 reads as "within 2 s".
    if (run.timedOut) run.ending = "no answer within " + std::to_string(static_cast<int>(seconds)) + " s, stopped";
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.output = ReadWholeFile(outputFile);
    // Judged however the child ended, so `replied` can be true for a run that crashed or was
    // stopped after answering; callers have to look at the ending as well.
    run.replied = TakeReply(replyBytes, secret, run.reply);
    return run;
}

// Picks the one line that best sums up a child's output, for a short report.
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
    // The last such note wins, as it names the step under way when the output stopped.
    for (const std::string& line : lines)
        if (line.compare(0, 7, "during ") == 0) during = line;
    // The marks are tried in this order over all lines, so a sanitizer's error line is chosen even
    // when an "Assertion" line comes before it. "SUMMARY:" is the last resort among them.
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "terminate called",
                             "Assertion", "SUMMARY:"})
        for (const std::string& line : lines)
            if (line.find(mark) != std::string::npos) {
                // Cuts what a sanitizer puts in front: "==42==ERROR: AddressSanitizer: x" becomes
                // "ERROR: AddressSanitizer: x". Lines without "ERROR: " are kept whole.
                const size_t from = line.find("ERROR: ");
                return (from != std::string::npos ? line.substr(from) : line) + (during.empty() ? "" : ", " + during);
            }
    // Without any mark the last non-empty line stands for the output, and empty output gives an
    // empty string.
    return lines.empty() ? std::string() : lines.back();
}

}  // namespace host::validate
