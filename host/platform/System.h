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
// `text` fit to print on a terminal: control characters (ESC, BEL, ... and
// DEL) written as \xNN, so that a name cannot move the cursor, change
// colours or ring; line breaks and tabs stay when `keepLines`.
std::string Printable(const std::string& text, bool keepLines = false);
// Why `path` is no file to read as one: "is a folder", "is a character
// device", "is a named pipe", "is a socket", "is a block device", "is not
// a regular file", or ": no such file"; empty for a regular file.
std::string NotARegularFile(const std::string& path);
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
