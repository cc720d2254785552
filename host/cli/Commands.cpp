/*
 * Holds what the commands share: error reporting, default names, registration of output paths and
 * the common ending. A command registers its outputs before building and ends in Finish, whose
 * result is its exit status.
 */
#include "host/cli/Commands.h"

#include <cstdio>
#include <filesystem>

#include "host/cli/Session.h"
#include "host/platform/System.h"
#include "host/output/OutputPaths.h"

namespace host::cli {

int Fail(const std::string& message) {
    std::fprintf(stderr, "hxhost: %s\n", host::platform::Printable(message, true).c_str());
    return 1;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "hxhost: %s (hxhost help lists the commands and options)\n", message.c_str());
    return 2;
}

// Drops the folder and only the last extension, so "a/b.v2.json" gives "b.v2-pictures", relative
// to the current directory.
std::string DefaultOutFolder(const std::string& path) {
    return std::filesystem::path(path).stem().string() + "-pictures";
}

bool AddOutputs(const Options& options, const std::string& project, std::string& error) {
    auto& outputs = host::output::OutputPaths::Instance();
    return (project.empty() || outputs.AddOutput(project, "the project", error)) &&
           (options.summary.empty() || outputs.AddOutput(options.summary, "the --summary file", error));
}

// A summary that cannot be written turns success into status 1.
int Finish(Session& session, bool ok) {
    session.CloseGraph();
    session.PrintSummary();
    if (!session.WriteSummary(ok)) ok = false;
    return ok ? 0 : Fail(session.Error());
}

}  // namespace host::cli
