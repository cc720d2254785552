// The run and save commands: a graph file built, its pictures written and,
// for save and run --save, the project saved.
#include <cstdio>

#include "host/cli/Commands.h"
#include "host/cli/Session.h"
#include "host/runtime/BuildModes.h"

namespace host::cli {

int RunCommand(Options& options, const std::string& graph, const std::string& project, bool picturesByDefault) {
    if (options.outFolder.empty()) {
        if (!picturesByDefault) options.noPictures = true;
        options.outFolder = DefaultOutFolder(graph);
    }
    // A project keeps full-build results, so saving builds in full mode.
    if (!project.empty() && options.mode && *options.mode != 0)
        return UsageError("a project keeps full-build results; saving builds in full mode");
    if (!project.empty() && options.tile)
        return UsageError("a tile is built to be joined, not saved as a project: --tile and --save go apart");
    Session session(options);
    if (!session.LoadGraph(graph)) return Finish(session, false);
    if (!project.empty() && session.Mode() != 0) {
        std::fprintf(session.Report(),
                     "%s asks for a %s build; a project keeps full-build results, so this builds in "
                     "full mode.\n",
                     graph.c_str(), host::runtime::ModeName(session.Mode()));
        session.SetMode(0);
    }
    // The pictures first, then the project and the summary: an output that
    // clashes with one claimed before is refused without writing anything,
    // not even the summary.
    std::string clash;
    if (!session.CheckPictureFolder()) return Finish(session, false);
    if (!AddOutputs(options, project, clash)) return Fail(clash);
    // Without a project to save, nothing needs a result once its consumers
    // have their copies.
    bool ok = session.Build(project.empty() ? Session::Keep::ConsumersCopies : Session::Keep::EveryResult);
    if (ok && session.Mode() == 0) ok = session.WritePictures();
    if (ok && !project.empty()) ok = session.SaveProject(project);
    if (ok && session.PluginReportedErrors()) ok = false;
    return Finish(session, ok);
}

}  // namespace host::cli
