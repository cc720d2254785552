// Runs the hxhost program as a child process with full control over its
// start (POSIX only): the child's process id is known before the program
// starts, so a test can prepare files named after it, watch the child while
// it runs, and send it signals.
#pragma once

#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hxtest {

struct HostOutcome {
    int status = -1;  // exit status, or 128 + signal number when killed
    std::string out;
    std::string err;
};

inline std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A graph file's text: the plug-in's noise generator "g" straight to its
// output "out", over a world of 1 x 1 at `resolution` samples a side.
inline std::string NoiseToOutputGraph(const std::string& plugin, int resolution) {
    return "{ \"plugin\": \"" + plugin + "\", \"world\": { \"extent\": [0, 0, 1, 1], \"resolution\": " +
           std::to_string(resolution) +
           " },\n  \"devices\": [ { \"name\": \"g\", \"tag\": \"EXSG\" }, { \"name\": \"out\", \"tag\": \"EXSO\" } ],\n"
           "  \"connections\": [ { \"from\": \"g\", \"to\": \"out\" } ] }\n";
}

class HostRun {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // Forks a child that waits in `folder` until Go(), then runs the program
    // with `args` and the variables `env` added to its environment; its
    // output goes to files in `folder`.
    HostRun(const std::filesystem::path& folder, const std::vector<std::string>& args,
            const Environment& env = {})
        : folder_(folder) {
        int gate[2];
        if (::pipe(gate) != 0) return;
        std::vector<std::string> words{HX_HOST_PROGRAM};
        words.insert(words.end(), args.begin(), args.end());
        const std::string out = (folder / ".hxrun-out").string(), err = (folder / ".hxrun-err").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(gate[1]);
            char byte;
            while (::read(gate[0], &byte, 1) > 0) {
            }
            ::close(gate[0]);
            if (::chdir(folder.c_str()) != 0) ::_exit(126);
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            int in = ::open("/dev/null", O_RDONLY);
            int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(&w[0]);
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(gate[0]);
        gate_ = gate[1];
    }
    ~HostRun() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    HostRun(const HostRun&) = delete;
    HostRun& operator=(const HostRun&) = delete;

    pid_t Pid() const { return pid_; }
    void Go() {
        if (gate_ >= 0) ::close(gate_);
        gate_ = -1;
    }
    // Whether the child is still running (reaps it when it is not).
    bool Running() {
        if (done_ || pid_ <= 0) return false;
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) == 0) return true;
        Finish(raw);
        return false;
    }
    // Calls `tick` every millisecond or so until the child ends.
    HostOutcome Wait(const std::function<void()>& tick = {}) {
        Go();
        while (Running()) {
            if (tick) tick();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        HostOutcome outcome;
        outcome.status = status_;
        outcome.out = FileText(folder_ / ".hxrun-out");
        outcome.err = FileText(folder_ / ".hxrun-err");
        std::error_code ignored;
        std::filesystem::remove(folder_ / ".hxrun-out", ignored);
        std::filesystem::remove(folder_ / ".hxrun-err", ignored);
        return outcome;
    }

private:
    void Finish(int raw) {
        done_ = true;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    }

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int gate_ = -1;
    bool done_ = false;
    int status_ = -1;
};

// Runs the program to its end.
inline HostOutcome RunHost(const std::filesystem::path& folder, const std::vector<std::string>& args,
                           const HostRun::Environment& env = {}) {
    HostRun run(folder, args, env);
    return run.Wait();
}

}  // namespace hxtest

#endif
