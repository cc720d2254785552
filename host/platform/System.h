// The few things the program asks of the operating system: where the program
// file is, whether standard error is a terminal (and how wide), and the
// process's environment.
#pragma once

#include <cstdio>
#include <string>

namespace host::platform {

// The folder holding the running program, or empty when unknown.
std::string ProgramFolder();
bool IsTerminal(std::FILE* stream);
// Columns of the terminal behind `stream`; 80 when unknown.
int TerminalColumns(std::FILE* stream);
// Text that returns to the start of the line and clears it.
const char* ClearLine();
// The threads of this process now; -1 where the system does not tell
// (Windows, whose loader and thread pool start threads of their own).
int ThreadCount();
// The same once threads that are ending have gone: waits up to half a
// second for the count to come down to `expected`.
int ThreadCountSettled(int expected);
// Sets an environment variable of this process (the loaded plug-in sees it).
void SetEnvironment(const char* name, const std::string& value);

}  // namespace host::platform
