/*
 * Drives a validation run: it parses the options, lists the plug-in's device types through a child
 * process, then starts a child for each combination of check, target and thread count and hands
 * the outcomes to a Report. Children turns the many ways a child can end into either its JSON or a
 * text saying what went wrong, and OutcomeOf makes an Outcome of the two. The temporary folder and
 * the process bound are set up before the first child and removed after the last. With
 * --in-process none of this happens: the check runs here through RunCheck and gives no verdict.
 */
#include "host/validate/Command.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/output/OutputPaths.h"
#include "host/platform/System.h"
#include "host/platform/TempFolder.h"
#include "host/paging/PageFiles.h"
#include "host/runtime/PluginLibrary.h"
#include "host/validate/Checks.h"
#include "host/validate/Child.h"
#include "host/validate/Memory.h"
#include "host/validate/Report.h"
#include "host/validate/Runner.h"
#include "kit/ParallelLoop.h"

namespace host::validate {

namespace {

// Parse fills this in, and Children keeps a reference to it, so it has to outlive the run. Empty
// lists of devices or checks mean no filter, and an empty json means that no report file is
// written.
struct Options {
    std::string plugin;
    std::vector<std::string> devices;  // tags
    std::vector<std::string> checks;   // names
    bool onlyFailed = false;
    std::string json;
    uint64_t seed = 1;
    int32_t size = 1024;
    double timeout = 60.0;
    int32_t threads = 0;  // --threads: the one thread count of the build checks; 0: one and several
    bool inProcess = false;  // --in-process: one check in this process, for a debugger
};

// Digits are checked first because strtoull would also take spaces and signs, and would turn "-1"
// into the largest value. The largest 64-bit number has 20 digits, so longer text is refused; a
// 20-digit number that is still too large is caught by errno, which has to be cleared beforehand
// since strtoull sets it on failure and leaves it alone otherwise.
bool WholeNumber(const std::string& text, uint64_t maximum, uint64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 20) return false;
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && value <= maximum;
}

std::string CheckNames() {
    std::string names;
    for (const Check& c : AllChecks()) names += (names.empty() ? "" : ", ") + std::string(c.name);
    return names;
}

// Returns false with `error` set at the first argument it cannot use. --device and --check add to
// their lists, while a repeated --seed, --size, --threads, --timeout or --json replaces the
// earlier value.
bool Parse(const std::vector<std::string>& args, Options& options, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves `i` on to the value, so the loop does not read it again as an option. Whatever
        // comes next is taken, even with a leading dash, which is what lets "--json -" through.
        // `a` still refers to the option itself, so messages name it correctly.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        uint64_t number = 0;
        if (a == "--device") {
            if (!value(v)) return false;
            options.devices.push_back(v);
        } else if (a == "--check") {
            if (!value(v)) return false;
            // Unknown names stop the command here; further on, a name that matched no check would
            // just select nothing.
            if (!FindCheck(v)) {
                error = "no check named \"" + v + "\"; the checks are " + CheckNames();
                return false;
            }
            options.checks.push_back(v);
        } else if (a == "--in-process") {
            options.inProcess = true;
        } else if (a == "--only-failed") {
            options.onlyFailed = true;
        } else if (a == "--json") {
            if (!value(options.json)) return false;
        } else if (a == "--seed") {
            if (!value(v)) return false;
            if (!WholeNumber(v, UINT64_MAX, number)) {
                error = "--seed takes a whole number, not \"" + v + "\"";
                return false;
            }
            options.seed = number;
        } else if (a == "--size") {
            if (!value(v)) return false;
            if (!WholeNumber(v, 16384, number) || number < 1) {
                error = "--size takes a whole number from 1 to 16384, not \"" + v + "\"";
                return false;
            }
            options.size = static_cast<int32_t>(number);
        } else if (a == "--threads") {
            if (!value(v)) return false;
            if (!WholeNumber(v, 256, number) || number < 1) {
                error = "--threads takes a whole number from 1 to 256, not \"" + v + "\"";
                return false;
            }
            options.threads = static_cast<int32_t>(number);
        } else if (a == "--timeout") {
            if (!value(v)) return false;
            char* end = nullptr;
            const double seconds = std::strtod(v.c_str(), &end);
            // Written as !(seconds > 0.0) so that "nan", which strtod accepts, is refused as well;
            // "inf" fails the upper limit. The test of `end` refuses trailing text such as the "s"
            // in "10s".
            if (v.empty() || *end != '\0' || !(seconds > 0.0) || seconds > 86400.0) {
                error = "--timeout takes seconds between 0 and 86400, not \"" + v + "\"";
                return false;
            }
            options.timeout = seconds;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            error = "unknown option " + a + " of validate";
            return false;
        } else if (options.plugin.empty()) {
            options.plugin = a;
        } else {
            error = "validate takes one plug-in file";
            return false;
        }
    }
    if (options.plugin.empty()) {
        error = "validate needs a plug-in file";
        return false;
    }
    return true;
}

// A word for the command line of this platform's shell.
std::string ShellWord(const std::string& text) {
    // Plain words stay unquoted to keep the printed command readable. An empty word has to be
    // quoted, or it would vanish from the command line.
    if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                "-_./:=+,@%") == std::string::npos)
        return text;
#if defined(_WIN32)
    return "\"" + text + "\"";
#else
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote in the text closes them, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

// Runs one child and makes an outcome of what it wrote or how it ended.
class Children {
public:
    // The folder has to exist already and is left for the caller to remove; the children's paging
    // folders, made inside it, go with it.
    Children(const Options& options, std::string folder) : options_(options), folder_(std::move(folder)) {}

    // The child's JSON, or null with `problem` when it gave none. The
    // plug-in's loops in the child use `threads` threads (HX_THREADS).
    nlohmann::json Run(const std::string& what, int32_t index, bool boundedMemory, int32_t threads,
                       std::string& problem) {
        // The count gives each child its own names: the first writes to 1.out and pages to
        // 1-paging, the second uses 2.
        const std::string stem = folder_ + "/" + std::to_string(++count_);
        std::vector<std::string> environment = {"HX_THREADS=" + std::to_string(threads)};
        const std::string limit = boundedMemory ? AllocatorLimitOptions(LargestMemoryBound()) : std::string();
        if (!limit.empty()) {
            // Options the user has set are kept, and the limit is added after a colon. When there
            // is no limit, ASAN_OPTIONS is not passed at all.
            const char* existing = std::getenv("ASAN_OPTIONS");
            environment.push_back("ASAN_OPTIONS=" + std::string(existing && *existing ? existing + std::string(":") : "") +
                                  limit);
        }
        // The arguments after the flag are those ChildMain reads by position. The secret is handed
        // over separately and stays out of the argument list, where other processes could see it.
        const ChildRun run = RunChild(ProgramPath(), {kChildFlag, what, std::to_string(index), std::to_string(options_.seed),
                                                      std::to_string(options_.size), kChannelArgument, options_.plugin, stem + "-paging"},
                                      environment, options_.timeout, stem + ".out", NewSecret());
        seconds_ = run.seconds;
        // Only an answer that came back on the channel with the secret
        // counts, and only from a child that ended well.
        nlohmann::json result =
            run.replied ? nlohmann::json::parse(run.reply, nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
        std::error_code ignored;
        std::filesystem::remove(stem + ".out", ignored);
        // An exit code of 0 alone is not enough: a run that timed out, went over its bound or
        // ended by a signal is not clean either.
        const bool clean = run.started && !run.timedOut && !run.overBound && run.signal == 0 && run.exitCode == 0;
        // A sanitizer that reports and lets the process go on still fails it.
        const bool reported = run.output.find("runtime error:") != std::string::npos ||
                              run.output.find("ERROR: AddressSanitizer") != std::string::npos ||
                              run.output.find("ERROR: LeakSanitizer") != std::string::npos;
        // The order of these tests decides which cause is reported. A sanitizer's report, the
        // memory bound and processes left behind each win over an answer, so a child that answered
        // "passed" can still fail.
        if (clean && reported) {
            problem = "a sanitizer reported: " + TellingLine(run.output);
            return nlohmann::json();
        }
        if (run.overBound) {
            problem = run.ending;
            return nlohmann::json();
        }
        if (run.leftRunning > 0) {
            problem = "left processes running: " + std::to_string(run.leftRunning) +
                      " started during the check still ran after it (all ended now)";
            return nlohmann::json();
        }
        // An answer that was missing or was not JSON is a discarded value, so this returns text
        // that parsed, from a child that ended cleanly.
        if (clean && !result.is_discarded()) return result;
        if (!run.started || run.timedOut) {
            problem = run.ending;
        } else if (clean) {
            problem = "the check ended without an answer on its channel (the process was ended from inside, or "
                      "its answer was not the check's own)";
        } else {
            const std::string line = TellingLine(run.output);
            // A valid answer followed by a bad end means that the check itself had finished and
            // the process failed later, for instance while it was shutting down. The wording tells
            // the two cases apart.
            problem = (result.is_discarded() ? "the check ended with " : "after the check, the process ended with ") +
                      run.ending + (line.empty() ? "" : ": " + line);
        }
        return nlohmann::json();
    }
    // The time of the latest Run, so it has to be read before the next child starts.
    double Seconds() const { return seconds_; }

private:
    const Options& options_;
    std::string folder_;
    int count_ = 0;
    double seconds_ = 0.0;
};

// A null result, which is what Run gives with a problem, has no "status" and fails with that
// problem as its reason. The words must match those ChildMain gets from StatusWord; one that is
// neither "passed" nor "skipped" counts as a failure.
Outcome OutcomeOf(const nlohmann::json& result, const std::string& problem) {
    if (!result.is_object() || !result.contains("status")) return Outcome::Fail(problem.empty() ? "no result" : problem);
    const std::string status = result.value("status", "");
    const std::string reason = result.value("reason", "");
    if (status == "passed") return Outcome::Pass(reason);
    if (status == "skipped") return Outcome::Skip(reason);
    return Outcome::Fail(reason);
}

}  // namespace

namespace {

// One check in this process, for a debugger: no child, no time limit, no
// verdict (status 3 whatever happened; 2 when the command names no single
// check and device).
int InProcess(const Options& options) {
    // The names are counted, not compared, so giving the same check twice is refused too.
    const Check* check = options.checks.size() == 1 ? FindCheck(options.checks[0]) : nullptr;
    if (!check) {
        std::fprintf(stderr, "hxhost: --in-process runs one check: name it with --check (hxhost validate --help)\n");
        return 2;
    }
    Subject subject;
    subject.pluginPath = options.plugin;
    subject.seed = options.seed;
    subject.size = options.size;
    // A check of the whole plug-in skips this block and keeps index -1. For a device check the
    // plug-in is loaded just to turn the tag into an index; RunCheck loads it again for the check
    // itself.
    if (check->scope == Scope::Device) {
        if (options.devices.size() != 1) {
            std::fprintf(stderr, "hxhost: --in-process runs %s on one device type: name it with --device\n",
                         check->name);
            return 2;
        }
        std::string error;
        std::unique_ptr<runtime::PluginLibrary> library = runtime::PluginLibrary::Load(options.plugin, error);
        if (!library) {
            std::fprintf(stderr, "hxhost: %s\n", error.c_str());
            return 2;
        }
        // strnlen stops at four bytes, since a tag that fills them has no closing zero. If several
        // entries share the tag, the last one is taken.
        for (size_t i = 0; i < library->Catalogue().size(); ++i)
            if (std::string(library->Catalogue()[i].tag, strnlen(library->Catalogue()[i].tag, 4)) == options.devices[0])
                subject.index = static_cast<int32_t>(i);
        if (subject.index < 0) {
            std::fprintf(stderr, "hxhost: the plug-in has no device type tagged \"%s\"\n", options.devices[0].c_str());
            return 2;
        }
    }
    // One process can run with one thread count, so a build check uses the --threads value or else
    // a single thread, where a normal run would use two counts.
    const int32_t threads = check->threaded ? (options.threads ? options.threads : 1) : 1;
    // A child gets this through its environment; here it has to go into the process's own before
    // the check runs.
    platform::SetEnvironment("HX_THREADS", std::to_string(threads));
    const std::string folder = platform::MakeTempFolder("hxhost-validate");
    if (folder.empty() || !paging::PageFiles::Instance().SetFolder(folder)) {
        std::fprintf(stderr, "hxhost: cannot create a temporary folder for paging\n");
        return 2;
    }
    std::printf("Running %s%s%s in this process with %d thread(s), for debugging: no verdict (run without "
                "--in-process for one).\n",
                check->name, subject.index >= 0 ? " on " : "", subject.index >= 0 ? options.devices[0].c_str() : "",
                threads);
    // Flushed now, because a crash in the plug-in would lose text still waiting in the buffer.
    std::fflush(stdout);
    const Outcome outcome = RunCheck(*check, subject);
    std::printf("The check ended: %s%s%s\n", StatusWord(outcome.status), outcome.reason.empty() ? "" : ": ",
                outcome.reason.c_str());
    std::error_code failed;
    std::filesystem::remove_all(folder, failed);
    return 3;
}

void PrintHelp() {
    std::printf(
        "usage: hxhost validate PLUGIN [--device TAG]... [--check NAME]... [--only-failed]\n"
        "                       [--json FILE|-] [--seed N] [--size N] [--timeout SECONDS]\n"
        "                       [--threads N]\n"
        "       hxhost validate PLUGIN [--device TAG] --check NAME --in-process [...]\n"
        "\n"
        "Runs every check (or those named with --check) on the plug-in and on each of its\n"
        "device types (or those named with --device), each in a process of its own that\n"
        "is stopped after --timeout seconds (default 60). Every random input comes from\n"
        "--seed (default 1); the large builds are --size samples square (default 1024).\n"
        "Prints one line per check and device, with the command that repeats a failed\n"
        "one, and a summary; --only-failed prints only failures, --json writes the report\n"
        "as JSON (- for standard output). Exits 0 when no check failed, 1 when one did.\n"
        "The build checks run twice, with one thread for the plug-in's loops and with\n"
        "several (HX_THREADS: 4, or the cores the process may run on if more);\n"
        "--threads N runs them with N threads only. The other checks use one thread.\n"
        "\n"
        "--in-process runs the one check named (on the one device named) in this\n"
        "process, without a child or a time limit, so that a debugger sees the\n"
        "plug-in fail: gdb --args hxhost validate ... --in-process. It prints how the\n"
        "check ended, for debugging only: it gives no verdict and exits with status 3.\n"
        "\n"
        "checks:\n");
    // The list comes from the same table that the run goes through, so a new check shows up here
    // by itself.
    for (const Check& c : AllChecks()) std::printf("  %-19s %s\n", c.name, c.summary);
}

}  // namespace

// Help is looked for before anything is parsed, so it is shown even when the other arguments are
// wrong. Status 2 is for a command that cannot be used as given, and 1 is for a failed check, an
// unusable plug-in path, or a folder or report that could not be made.
int ValidateMain(const std::vector<std::string>& arguments, const std::string& program) {
    for (const std::string& a : arguments)
        if (a == "--help" || a == "-h") {
            PrintHelp();
            return 0;
        }
    Options options;
    std::string error;
    if (!Parse(arguments, options, error)) {
        std::fprintf(stderr, "hxhost: %s (hxhost help lists the commands and options)\n", error.c_str());
        return 2;
    }
    std::error_code failed;
    if (const std::string why = platform::NotARegularFile(options.plugin); !why.empty()) {
        std::fprintf(stderr, "hxhost: plug-in '%s'%s%s\n", options.plugin.c_str(), why.c_str(),
                     why[0] == ' ' ? ", not a plug-in file" : "");
        return 1;
    }
    if (options.inProcess) return InProcess(options);
    // The report is never written over the plug-in it is about.
    output::OutputPaths::Instance().AddInput(options.plugin, "the plug-in");
    if (!options.json.empty() && !output::OutputPaths::Instance().AddOutput(options.json, "the --json report", error)) {
        std::fprintf(stderr, "hxhost: %s\n", error.c_str());
        return 1;
    }
    const std::string folder = platform::MakeTempFolder("hxhost-validate");
    if (folder.empty()) {
        const char* named = std::getenv("TMPDIR");
        std::fprintf(stderr, "hxhost: cannot create a temporary folder for the checks in %s\n",
                     named && *named ? named : "the system's temporary folder");
        return 1;
    }
    // From here on, an early return has to undo both the process bound and the folder, as the one
    // for an unknown tag does.
    SetUpProcessBound();
    Children children(options, folder);
    // With the JSON report on standard output, the lines go to standard error.
    Report report(options.json == "-" ? stderr : stdout, options.onlyFailed);

    // The catalogue, read in a child too: listing it may crash.
    std::vector<DeviceEntry> devices;
    std::string catalogueError;
    const nlohmann::json listing = children.Run(kListing, -1, false, 1, catalogueError);
    // There are three cases: the child listed the devices, Run reported a problem and set
    // catalogueError, or the child answered that the plug-in does not load, and then its "error"
    // is taken over.
    if (listing.contains("devices")) {
        for (const auto& d : listing["devices"])
            devices.push_back({d.value("index", -1), d.value("tag", ""), d.value("name", "")});
    } else if (catalogueError.empty()) {
        catalogueError = listing.value("error", "no answer");
    }
    std::vector<DeviceEntry> chosen;
    for (const DeviceEntry& d : devices) {
        // Without --device every entry is wanted. A tag given twice still selects its entry once,
        // and entries that share a tag are all selected.
        bool wanted = options.devices.empty();
        for (const std::string& tag : options.devices) wanted = wanted || tag == d.tag;
        if (wanted) chosen.push_back(d);
    }
    for (const std::string& tag : options.devices) {
        bool known = false;
        for (const DeviceEntry& d : devices) known = known || d.tag == tag;
        // An unknown tag is a usage error when the catalogue was read. When it was not, no tag can
        // be judged, so the run goes on: checks of the whole plug-in still run and device checks
        // are reported as skipped.
        if (!known && catalogueError.empty()) {
            std::string tags;
            for (const DeviceEntry& d : devices) tags += (tags.empty() ? "" : ", ") + d.tag;
            std::fprintf(stderr, "hxhost: the plug-in has no device type tagged \"%s\" (it has %s)\n", tag.c_str(),
                         tags.c_str());
            TearDownProcessBound();
            std::filesystem::remove_all(folder, failed);
            return 2;
        }
    }
    report.Header(options.plugin, options.seed, options.size, options.timeout, devices, catalogueError);
    report.ProcessBound(ProcessBoundText());

    // The thread counts of a build check: one and several, or --threads.
    const std::vector<int32_t> threadCounts =
        options.threads ? std::vector<int32_t>{options.threads}
                        : std::vector<int32_t>{1, std::max<int32_t>(4, hxkit::AffinityCores())};
    // The command names a single thread count, so repeating a failure with four threads does not
    // run the check with one as well. A count of 0 marks a check that is not threaded and adds no
    // option. %g prints a timeout of 60.0 as 60 and 0.5 as 0.5.
    auto command = [&](const Check& check, const DeviceEntry* device, int32_t threads) {
        std::string text = ShellWord(program) + " validate " + ShellWord(options.plugin);
        if (device) text += " --device " + ShellWord(device->tag);
        char timeout[32];
        std::snprintf(timeout, sizeof timeout, "%g", options.timeout);
        text += " --check " + std::string(check.name) + " --seed " + std::to_string(options.seed) + " --size " +
                std::to_string(options.size) + " --timeout " + timeout;
        return threads > 0 ? text + " --threads " + std::to_string(threads) : text;
    };
    // The order is that of the table, whatever the order of --check on the command line, and a
    // check named twice runs once.
    for (const Check& check : AllChecks()) {
        bool wanted = options.checks.empty();
        for (const std::string& name : options.checks) wanted = wanted || name == check.name;
        if (!wanted) continue;
        std::vector<const DeviceEntry*> targets;
        if (check.scope == Scope::Plugin) {
            targets.push_back(nullptr);
        } else if (chosen.empty()) {
            // Unknown tags have already ended the command, so no chosen device means that the
            // catalogue is empty or unreadable. The check gets one skipped line, so that it does
            // not drop out of the report.
            report.Add({check.name, nullptr,
                        Outcome::Skip(catalogueError.empty() ? "the catalogue is empty"
                                                             : "no device types: the catalogue cannot be read"),
                        0.0, command(check, nullptr, 0)});
            continue;
        }
        // The targets point into `chosen`, which no longer changes. A null target stands for the
        // whole plug-in.
        for (const DeviceEntry& d : chosen)
            if (check.scope == Scope::Device) targets.push_back(&d);
        // A threaded check on three devices with two thread counts starts six children. Other
        // checks go round once with 0, which the child receives as one thread.
        for (const DeviceEntry* device : targets)
            for (const int32_t threads : check.threaded ? threadCounts : std::vector<int32_t>{0}) {
                std::string problem;
                const nlohmann::json result = children.Run(check.name, device ? device->index : -1,
                                                           check.boundedMemory, threads > 0 ? threads : 1, problem);
                report.Add({check.name, device, OutcomeOf(result, problem), children.Seconds(),
                            command(check, device, threads), threads});
            }
    }
    report.Summary();
    TearDownProcessBound();
    std::filesystem::remove_all(folder, failed);
    // Written after the clean-up, so a failure here leaves nothing behind. It ends with 1 even
    // when no check failed, since the report asked for is missing.
    if (!options.json.empty() && !report.WriteJson(options.json, error)) {
        std::fprintf(stderr, "hxhost: %s\n", error.c_str());
        return 1;
    }
    return report.Failed() == 0 ? 0 : 1;
}

}  // namespace host::validate
