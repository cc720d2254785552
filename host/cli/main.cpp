// hxhost: the substitute host's command-line program. It loads a plug-in,
// builds graphs of its devices described in JSON files, writes the results
// as pictures and raw heightfields, and saves and reopens projects.
#include <cstdio>
#include <exception>
#include <new>
#include <filesystem>
#include <string>

#include "contract/HXPacket.h"
#include "host/cli/Options.h"
#include "host/cli/Session.h"
#include "host/runtime/HostServices.h"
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

int RunOrSave(hxcli::Options& options, const std::string& graph, const std::string& project,
              bool picturesByDefault) {
    if (options.outFolder.empty()) {
        if (!picturesByDefault) options.noPictures = true;
        options.outFolder = DefaultOutFolder(graph);
    }
    if (!project.empty()) {
        // A project keeps full-build results, so saving builds in full mode.
        if (options.mode && *options.mode != 0)
            return UsageError("a project keeps full-build results; saving builds in full mode");
        options.mode = 0;
    }
    hxcli::Session session(options);
    if (!session.LoadGraph(graph)) return Fail(session.Error());
    bool ok = session.Build();
    if (ok && session.Mode() == 0) ok = session.WritePictures();
    if (ok && !project.empty()) ok = session.SaveProject(project);
    if (ok && session.PluginReportedErrors()) ok = false;
    session.PrintSummary();
    return ok ? 0 : Fail(session.Error());
}

int Open(hxcli::Options& options, const std::string& project) {
    if (options.outFolder.empty()) options.outFolder = DefaultOutFolder(project);
    if (options.mode && *options.mode != 0)
        return UsageError("open restores full-build results; --mode does not apply to it");
    options.mode = 0;
    hxcli::Session session(options);
    if (!session.OpenProject(project) || session.PluginReportedErrors()) return Fail(session.Error());
    bool ok = true;
    if (options.build) ok = session.Build();
    if (ok) ok = session.WritePictures();
    if (ok && session.PluginReportedErrors()) ok = false;
    session.PrintSummary();
    return ok ? 0 : Fail(session.Error());
}

int Main(int argc, char** argv) {

    hxcli::Options options;
    std::string error;
    if (argc < 2) {
        std::fprintf(stderr, "%s", hxcli::UsageText());
        return 2;
    }
    if (!hxcli::ParseOptions(argc, argv, options, error)) return UsageError(error);
    const std::string& command = options.command;
    const auto& args = options.arguments;
    if (command == "help" || command == "--help" || command == "-h") {
        std::printf("%s", hxcli::UsageText());
        return 0;
    }
    if (!options.saveProject.empty() && command != "run")
        return UsageError("--save applies to run only");
    if (command == "list") {
        if (args.size() > 1 || (!args.empty() && !options.plugin.empty()))
            return UsageError("list takes one plug-in file");
        return hxcli::ListPlugin(args.empty() ? options.plugin : args[0]);
    }
    if (command == "run") {
        if (args.size() != 1) return UsageError("run takes one graph file");
        return RunOrSave(options, args[0], options.saveProject, true);
    }
    if (command == "save") {
        if (args.size() != 2) return UsageError("save takes a graph file and a project file");
        return RunOrSave(options, args[0], args[1], false);
    }
    if (command == "open") {
        if (args.size() != 1) return UsageError("open takes one project file");
        return Open(options, args[0]);
    }
    return UsageError("unknown command \"" + command + "\"");
}

}  // namespace

int main(int argc, char** argv) {
    // The host's own devices run on the host's copy of the kit.
    hxkit::gServices = host::HostServices::Instance().Table();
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
