// hxhost validate PLUGIN [--device TAG]... [--check NAME]... [--only-failed]
//                        [--json FILE|-] [--seed N] [--size N] [--timeout SECONDS]
//
// Runs every check (host/validate/Checks.h) on the plug-in and on each of its
// device types, each in a child process of its own with a time limit,
// prints one line per check and device and a summary, and exits 0 only when
// no check failed (1 when one did, 2 for a usage error).
#pragma once

#include <string>
#include <vector>

namespace host::validate {

// `arguments` are those after "validate"; `program` is how the program was
// called, for the commands a report prints to repeat a failed check.
int ValidateMain(const std::vector<std::string>& arguments, const std::string& program);

}  // namespace host::validate
