// Starting this program again as a child process with a time limit: fork
// and exec on POSIX, CreateProcess on Windows. The child's standard output
// and error go to a file, so that what a crashing plug-in or a sanitizer
// printed can be quoted.
#pragma once

#include <string>
#include <vector>

namespace host::validate {

struct ChildRun {
    bool started = false;
    bool timedOut = false;
    bool overBound = false;  // its processes passed the bound and were ended
    int leftRunning = 0;     // processes it started that were still running after it
    int exitCode = 0;    // when it ended by itself
    int signal = 0;      // POSIX: the signal that ended it
    std::string ending;  // "exit status 1", "signal 11 (segmentation fault)", ...
    std::string output;  // what it wrote to standard output and error
    double seconds = 0.0;
    std::string reply;   // what came back on the channel, the secret taken off;
    bool replied = false;  // ... when it came with the secret
};

// The argument of a child's command line that RunChild replaces with the
// two descriptors (POSIX) or handles (Windows) of the child's channel,
// "IN:OUT": the child reads the run's secret from IN until its end, and
// writes the secret, a line break and its answer to OUT. The plug-in is
// told neither the secret nor what the numbers are for, so that an answer
// with the secret takes intent to forge.
constexpr const char kChannelArgument[] = "@channel";

// The child's side: reads the secret from the channel named by `spec`
// ("IN:OUT"); false when the channel is not there.
bool OpenChannel(const std::string& spec, std::string& secret);
// Sends `answer` with the secret on the channel opened before.
bool Answer(const std::string& secret, const std::string& answer);

// The bound on the processes of one check, set up once per run of the
// validator: a pids cgroup of its own where one can be made (cgroup v2 or
// v1), else its own count of its descendants, watched while a check runs
// (a job object on Windows). The validator is also made the subreaper of
// its descendants (Linux), so that a process that left its parent, its
// process group or its session is still found and ended when the check
// ends.
void SetUpProcessBound();
// What holds the bound, for the report: "a pids cgroup (v1, at most 256)".
std::string ProcessBoundText();
// Removes what SetUpProcessBound made.
void TearDownProcessBound();

// The bytes of a small file (empty when it cannot be read).
std::string ReadWholeFile(const std::string& path);

// The path of the running program, to start it again.
std::string ProgramPath();

// Runs `program` with `arguments` and `environment` entries ("NAME=value",
// replacing those of this process), waits at most `seconds`, kills it after
// that. `outputFile` receives its standard output and error. An argument
// kChannelArgument gets the child's channel, and `secret` is sent on it.
// When the child has ended, every process it started that still runs is
// ended (and counted in leftRunning).
ChildRun RunChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, double seconds, const std::string& outputFile,
                  const std::string& secret);
// A fresh secret for one child: 32 hexadecimal digits.
std::string NewSecret();

// The line of a child's output that tells best why it died: a sanitizer's
// error line, a "runtime error" or an abort message (with the last line
// that tells what the check was doing, "during ..."); else the last line.
std::string TellingLine(const std::string& output);

}  // namespace host::validate
