// The open command: a saved project restored and its pictures written,
// without computing anything again (unless --build is given).
#include "host/cli/Commands.h"
#include "host/cli/Session.h"

namespace host::cli {

int OpenCommand(Options& options, const std::string& project) {
    if (options.outFolder.empty()) options.outFolder = DefaultOutFolder(project);
    options.mode = 0;
    Session session(options);
    std::string clash;
    if (!session.OpenProject(project)) return Finish(session, false);
    if (session.PluginReportedErrors() || !session.CheckPictureFolder()) return Finish(session, false);
    if (!AddOutputs(options, "", clash)) return Fail(clash);
    bool ok = true;
    if (options.build) ok = session.Build(Session::Keep::EveryResult);
    if (ok) ok = session.WritePictures();
    if (ok && session.PluginReportedErrors()) ok = false;
    return Finish(session, ok);
}

}  // namespace host::cli
