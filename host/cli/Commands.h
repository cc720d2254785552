// The commands of hxhost, one file each, and what they share: each returns
// the program's exit status (0 done, 1 failed, 2 the command line is wrong).
#pragma once

#include <string>
#include <vector>

#include "host/cli/Options.h"

namespace host::cli {

class Session;

// run GRAPH (pictures by default, a project with --save) and save GRAPH
// PROJECT (no pictures unless --out is given): RunCommand.cpp.
int RunCommand(Options& options, const std::string& graph, const std::string& project, bool picturesByDefault);
// open PROJECT: OpenCommand.cpp.
int OpenCommand(Options& options, const std::string& project);
// list [PLUGIN]: ListCommand.cpp.
int ListCommand(const std::string& plugin, const std::string& json);
// tiles GRAPH --tiles C,R --out FOLDER and tiles --join FOLDER: TilesCommand.cpp.
int TilesCommand(const Options& options);
// new-plugin FOLDER --name NAME [--device KIND[:TAG[:TITLE]]]...:
// NewPluginCommand.cpp (the arguments after the command).
int NewPluginCommand(const std::vector<std::string>& arguments);
// show PROJECT: ShowCommand.cpp.
int ShowCommand(Options& options, const std::string& project);
// version: VersionCommand.cpp.
int VersionCommand();

// "hxhost: MESSAGE" on standard error; status 1.
int Fail(const std::string& message);
// The same, pointing at hxhost help; status 2.
int UsageError(const std::string& message);
// Where pictures go without --out: "graphs/rings.json" -> "rings-pictures".
std::string DefaultOutFolder(const std::string& path);
// Before anything is built: the project (when one is saved) and the
// --summary file are outputs of the command that no other output or input
// may share. False with the message in `error`.
bool AddOutputs(const Options& options, const std::string& project, std::string& error);
// Prints the session's report, writes the --summary file and turns the
// outcome into the exit status.
int Finish(Session& session, bool ok);

}  // namespace host::cli
