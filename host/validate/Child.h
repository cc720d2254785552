// The hidden child mode of hxhost that runs one check, so that whatever the
// plug-in does to its process (a crash, an abort, a hang, a sanitizer
// report) ends only that process:
//
//   hxhost --validate-child CHECK INDEX SEED SIZE CHANNEL PLUGIN PAGING
//
// CHECK is a check's name, or "catalogue-listing" to list the device types
// (INDEX, SEED and SIZE are then ignored). CHANNEL names the descriptors
// the parent gave the child (Runner.h): the child reads the run's secret
// there before it loads the plug-in and sends back, with the secret, its
// outcome as JSON: {"status", "reason"} for a check, {"devices": [{"index",
// "tag", "name"}]} or {"error"} for the listing. PAGING is the folder its paged-out packets go
// to, inside the parent's own temporary folder, so that nothing stays behind
// when the plug-in brings the child down.
#pragma once

#include <string>
#include <vector>

namespace host::validate {

constexpr const char kChildFlag[] = "--validate-child";
constexpr const char kListing[] = "catalogue-listing";

// Runs the child mode with the arguments after the flag; the exit status.
int ChildMain(const std::vector<std::string>& arguments);

struct Check;
struct Outcome;
struct Subject;
// Runs one check in this process, loading the plug-in first unless the
// check loads it itself; an exception out of the plug-in fails it.
Outcome RunCheck(const Check& check, Subject subject);

}  // namespace host::validate
