// hxhost: the substitute host's command-line program. It loads a plug-in,
// builds graphs of its devices described in JSON files, writes the results
// as pictures and raw heightfields, and saves and reopens projects.
#include <cstdio>
#include <exception>
#include <new>
#include <filesystem>
#include <string>

#include "contract/DeviceDescriptor.h"
#include "contract/HXPacket.h"
#include "host/cli/Options.h"
#include "host/cli/Session.h"
#include "host/graph/GraphFile.h"
#include "host/output/Formats.h"
#include "host/runtime/HostServices.h"
#include "host/validate/Child.h"
#include "host/validate/Command.h"
#include "kit/Services.h"

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "hxhost: %s\n", message.c_str());
    return 1;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "hxhost: %s (hxhost help lists the commands and options)\n", message.c_str());
    return 2;
}

// "graphs/rings.json" -> "rings-pictures"
std::string DefaultOutFolder(const std::string& path) {
    return std::filesystem::path(path).stem().string() + "-pictures";
}

// Prints the report, writes the --summary file and turns the outcome into
// the exit status.
int Finish(host::cli::Session& session, bool ok) {
    session.PrintSummary();
    if (!session.WriteSummary(ok)) ok = false;
    return ok ? 0 : Fail(session.Error());
}

int RunOrSave(host::cli::Options& options, const std::string& graph, const std::string& project,
              bool picturesByDefault) {
    if (options.outFolder.empty()) {
        if (!picturesByDefault) options.noPictures = true;
        options.outFolder = DefaultOutFolder(graph);
    }
    // A project keeps full-build results, so saving builds in full mode.
    if (!project.empty() && options.mode && *options.mode != 0)
        return UsageError("a project keeps full-build results; saving builds in full mode");
    host::cli::Session session(options);
    if (!session.LoadGraph(graph)) return Finish(session, false);
    if (!project.empty() && session.Mode() != 0) {
        std::fprintf(session.Report(),
                     "%s asks for a %s build; a project keeps full-build results, so this builds in "
                     "full mode.\n",
                     graph.c_str(), host::graph::ModeName(session.Mode()));
        session.SetMode(0);
    }
    if (!session.CheckPictureFolder()) return Finish(session, false);
    bool ok = session.Build();
    if (ok && session.Mode() == 0) ok = session.WritePictures();
    if (ok && !project.empty()) ok = session.SaveProject(project);
    if (ok && session.PluginReportedErrors()) ok = false;
    return Finish(session, ok);
}

int Open(host::cli::Options& options, const std::string& project) {
    if (options.outFolder.empty()) options.outFolder = DefaultOutFolder(project);
    options.mode = 0;
    host::cli::Session session(options);
    if (!session.OpenProject(project) || session.PluginReportedErrors() || !session.CheckPictureFolder())
        return Finish(session, false);
    bool ok = true;
    if (options.build) ok = session.Build();
    if (ok) ok = session.WritePictures();
    if (ok && session.PluginReportedErrors()) ok = false;
    return Finish(session, ok);
}

int Version() {
    std::printf("hxhost %s (%d-bit, %s build; plug-in interface version %d; plug-in file %s)\n"
                "files it writes: %s\n",
                HX_HOST_VERSION, static_cast<int>(sizeof(void*) * 8),
#if defined(_WIN32)
                "Windows",
#else
                "Linux",
#endif
                static_cast<int>(kHeaderVersion), HX_PLUGIN_FILE_NAME,
                host::output::FormatNames(host::output::AvailableFormats()).c_str());
    return 0;
}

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
    if (!host::cli::ParseOptions(argc, argv, options, error)) return UsageError(error);
    const std::string& command = options.command;
    const auto& args = options.arguments;
    const bool known = command == "list" || command == "run" || command == "save" || command == "open";
    if (command == "help" || command == "--help" || command == "-h" || command == "--version" ||
        command == "version") {
        if (!options.given.empty() || !args.empty())
            return UsageError(command + " takes no arguments or options");
        if (command == "--version" || command == "version") return Version();
        std::printf("%s", host::cli::UsageText());
        return 0;
    }
    if (!known) return UsageError("unknown command \"" + command + "\"");
    if (!host::cli::CheckOptionsApply(options, error)) return UsageError(error);
    if (command == "list") {
        if (args.size() + options.plugins.size() > 1) return UsageError("list takes one plug-in file");
        return host::cli::ListPlugin(args.empty() ? (options.plugins.empty() ? "" : options.plugins[0]) : args[0],
                                 options.json);
    }
    if (command == "run") {
        if (args.size() != 1) return UsageError("run takes one graph file");
        return RunOrSave(options, args[0], options.saveProject, true);
    }
    if (command == "save") {
        if (args.size() != 2) return UsageError("save takes a graph file and a project file");
        return RunOrSave(options, args[0], args[1], false);
    }
    if (args.size() != 1) return UsageError("open takes one project file");
    return Open(options, args[0]);
}

}  // namespace

int main(int argc, char** argv) {
    // The host's own devices run on the host's copy of the kit.
    hxkit::gServices = host::runtime::HostServices::Instance().Table();
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    } catch (const HXException&) {
        return Fail("out of memory");
    } catch (const std::exception& e) {
        return Fail(std::string("unexpected failure: ") + e.what());
    }
}
