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
    int exitCode = 0;    // when it ended by itself
    int signal = 0;      // POSIX: the signal that ended it
    std::string ending;  // "exit status 1", "signal 11 (segmentation fault)", ...
    std::string output;  // what it wrote to standard output and error
    double seconds = 0.0;
};

// The bytes of a small file (empty when it cannot be read).
std::string ReadWholeFile(const std::string& path);

// The path of the running program, to start it again.
std::string ProgramPath();

// Runs `program` with `arguments` and `environment` entries ("NAME=value",
// replacing those of this process), waits at most `seconds`, kills it after
// that. `outputFile` receives its standard output and error.
ChildRun RunChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, double seconds, const std::string& outputFile);

// The line of a child's output that tells best why it died: a sanitizer's
// error line, a "runtime error" or an abort message (with the last line
// that tells what the check was doing, "during ..."); else the last line.
std::string TellingLine(const std::string& output);

}  // namespace host::validate
