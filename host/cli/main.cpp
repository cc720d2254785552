// hxhost: the substitute host's command-line program. It loads a plug-in,
// builds graphs of its devices described in JSON files, writes the results
// as pictures and raw heightfields, and saves and reopens projects.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "contract/HXPacket.h"
#include "host/cli/Commands.h"
#include "host/cli/Options.h"
#include "host/platform/RunFiles.h"
#include "host/platform/System.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/PluginCall.h"
#include "host/runtime/TestSwitches.h"
#include "host/validate/Child.h"
#include "host/validate/Command.h"
#include "kit/ParallelLoop.h"
#include "kit/Services.h"

namespace {

int Main(int argc, char** argv) {
    host::cli::Options options;
    std::string error;
    if (argc < 2) {
        std::fprintf(stderr, "%s", host::cli::UsageText());
        return 2;
    }
    // validate has options of its own; its children run in a hidden mode.
    const std::string first = argv[1];
    if (first == host::validate::kChildFlag || first == "validate") {
        const std::vector<std::string> rest(argv + 2, argv + argc);
        return first == "validate" ? host::validate::ValidateMain(rest, argv[0]) : host::validate::ChildMain(rest);
    }
    if (first == "new-plugin") return host::cli::NewPluginCommand(std::vector<std::string>(argv + 2, argv + argc));
    if (!host::cli::ParseOptions(argc, argv, options, error)) return host::cli::UsageError(error);
    // The plug-in's kernels and the picture encoder use HX_THREADS threads:
    // --threads when given, else what the user set, else every core the
    // process may run on.
    if (options.threads) {
        host::platform::SetEnvironment("HX_THREADS", std::to_string(*options.threads));
    } else if (!std::getenv("HX_THREADS")) {
        host::platform::SetEnvironment("HX_THREADS", std::to_string(hxkit::AffinityCores()));
    }
    const std::string& command = options.command;
    const auto& args = options.arguments;
    const bool known = command == "list" || command == "run" || command == "save" || command == "open" ||
                       command == "tiles" || command == "show";
    if (command == "help" || command == "--help" || command == "-h" || command == "--version" ||
        command == "version") {
        if (!options.given.empty() || !args.empty())
            return host::cli::UsageError(command + " takes no arguments or options");
        if (command == "--version" || command == "version") return host::cli::VersionCommand();
        std::printf("%s", host::cli::UsageText());
        return 0;
    }
    if (!known) return host::cli::UsageError("unknown command \"" + command + "\"");
    if (!host::cli::CheckOptionsApply(options, error)) return host::cli::UsageError(error);
    if (command == "list") {
        if (args.size() + options.plugins.size() > 1) return host::cli::UsageError("list takes one plug-in file");
        return host::cli::ListCommand(args.empty() ? (options.plugins.empty() ? "" : options.plugins[0]) : args[0],
                                      options.json);
    }
    if (command == "tiles") return host::cli::TilesCommand(options);
    if (command == "show") {
        if (args.size() != 1) return host::cli::UsageError("show takes one project file");
        return host::cli::ShowCommand(options, args[0]);
    }
    if (command == "run") {
        if (args.size() != 1) return host::cli::UsageError("run takes one graph file");
        return host::cli::RunCommand(options, args[0], options.saveProject, true);
    }
    if (command == "save") {
        if (args.size() != 2) return host::cli::UsageError("save takes a graph file and a project file");
        return host::cli::RunCommand(options, args[0], args[1], false);
    }
    if (args.size() != 1) return host::cli::UsageError("open takes one project file");
    return host::cli::OpenCommand(options, args[0]);
}

// Runs when the process is ended with exit(): while a call into the plug-in
// is in progress that is the plug-in ending the process, which is a failure
// of the command whatever status it gave. (_exit and a kill run no code of
// the program's, so they cannot be told.)
void OnExit() {
    host::platform::RunFiles::Instance().AwaitSignalEnd();
    const std::string call = host::runtime::PluginCall::Current();
    if (call.empty()) return;
    std::fflush(stdout);
    std::fprintf(stderr, "hxhost: the plug-in ended the process from inside %s; the command did not finish\n",
                 call.c_str());
    std::fflush(stderr);
    host::platform::RunFiles::Instance().RemoveAll();
    std::_Exit(1);
}

// Threads of the plug-in still running once the command is done (a
// plug-in must join every thread it starts before its call returns): the
// program cannot stop them, and unloading the plug-in under them would
// crash it, so it ends here, with status 1 and a message instead of the
// success it would then contradict.
int EndUnlessThreadsLeft(int status, int threadsAtStart) {
    host::platform::RunFiles::Instance().AwaitSignalEnd();
    if (threadsAtStart < 0) return status;
    const int now = host::platform::ThreadCountSettled(threadsAtStart);
    if (now <= threadsAtStart) return status;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "hxhost: the plug-in left %d thread(s) running after its calls returned; what it made "
                 "cannot be trusted, and the program ends without unloading it\n",
                 now - threadsAtStart);
    std::fflush(stderr);
    host::platform::RunFiles::Instance().RemoveAll();
    std::_Exit(status != 0 ? status : 1);
}

}  // namespace

int main(int argc, char** argv) {
    // The host's own devices run on the host's copy of the kit.
    hxkit::gServices = host::runtime::HostServices::Instance().Table();
    // From here on, SIGINT and SIGTERM remove this run's
    // temporary files and end it with 130 or 143.
    host::platform::RunFiles::Instance().HandleSignals();
    std::atexit(&OnExit);
#if !defined(_WIN32)
    // A file that would pass the file size limit (ulimit -f) is a write
    // error with its reason (EFBIG), handled as any other, not a signal
    // that ends the program with its temporary files left behind.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    host::runtime::ReadSwitchesFromEnvironment();
    const int threadsAtStart = host::platform::ThreadCount();
    try {
        return EndUnlessThreadsLeft(Main(argc, argv), threadsAtStart);
    } catch (const std::bad_alloc&) {
        return host::cli::Fail("out of memory");
    } catch (const HXException&) {
        return host::cli::Fail("out of memory");
    } catch (const std::exception& e) {
        return host::cli::Fail(std::string("unexpected failure: ") + e.what());
    }
}
