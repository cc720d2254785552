/*
 * Runs one check, or lists the catalogue, inside a process started for that purpose, and sends the
 * result back as one line of JSON. ChildMain prepares crash handling, the paging folder and the
 * channel before it loads the plug-in, then calls Listing or RunCheck. RunCheck owns the loaded
 * library for as long as the check works on it, and turns a load failure or an escaped exception
 * into a failed Outcome. The in-process mode of the validate command calls RunCheck too, without
 * ChildMain's preparations.
 */
#include "host/paging/PageFiles.h"
#include "host/validate/Child.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "host/runtime/HostBuildContext.h"
#include "host/runtime/PluginLibrary.h"
#include "host/validate/Checks.h"
#include "host/validate/Memory.h"
#include "host/validate/Report.h"
#include "host/validate/Runner.h"

#if defined(_WIN32)
#include "host/platform/WindowsApi.h"
#endif

namespace host::validate {

namespace {

// A load failure gives an object with "error" and no "devices", and the parent tells the two
// answers apart by that key. An entry's index is its place in the catalogue, which the parent
// passes back to pick the device of a check.
nlohmann::json Listing(const std::string& plugin) {
    nlohmann::json out;
    std::string error;
    std::unique_ptr<runtime::PluginLibrary> library = runtime::PluginLibrary::Load(plugin, error);
    if (!library) {
        out["error"] = error;
        return out;
    }
    out["devices"] = nlohmann::json::array();
    const auto& catalogue = library->Catalogue();
    for (size_t i = 0; i < catalogue.size(); ++i) {
        // Tags and names as text the report can show whatever their bytes.
        std::string tag, name;
        // A tag may fill all four bytes without a closing zero, so the loop stops at four; a name
        // is read up to its zero.
        for (size_t k = 0; k < 4 && catalogue[i].tag[k]; ++k) {
            const unsigned char c = static_cast<unsigned char>(catalogue[i].tag[k]);
            tag += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        }
        for (const char* p = catalogue[i].name; *p; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        }
        out["devices"].push_back({{"index", i}, {"tag", tag}, {"name", name}});
    }
    return out;
}

#if defined(_WIN32)
// A crash ends the child at once with the exception's code, before any
// debugger (Wine starts one) or error report gets to it.
LONG WINAPI EndWithException(EXCEPTION_POINTERS* exception) {
    const DWORD code = exception && exception->ExceptionRecord ? exception->ExceptionRecord->ExceptionCode : 1;
    // TerminateProcess runs no exit handlers, so a crashed plug-in gets no further turn in this
    // process.
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

}  // namespace

Outcome RunCheck(const Check& check, Subject subject) {
    std::unique_ptr<runtime::PluginLibrary> library;
    if (!check.loadsItself) {
        std::string error;
        library = runtime::PluginLibrary::Load(subject.pluginPath, error);
        if (!library) return Outcome::Fail("the plug-in does not load: " + error);
        // The index counts from 0: with three entries 2 is accepted, while 3 and the default -1
        // are refused here, before the check looks up its descriptor.
        if (check.scope == Scope::Device &&
            (subject.index < 0 || static_cast<size_t>(subject.index) >= library->Catalogue().size()))
            return Outcome::Fail("the catalogue has no entry " + std::to_string(subject.index));
        subject.library = library.get();
    }
    try {
        // The outcome is held back until the reports are counted, because an off-thread report
        // overrides a pass or a skip as well.
        const Outcome outcome = check.run(subject);
        // Only the thread that called the device may call the host: a
        // progress report from a worker of the plug-in fails any check.
        if (const int64_t off = runtime::HostBuildContext::OffThreadReportsInProcess())
            return Outcome::Fail("ReportProgress was called " + std::to_string(off) +
                                 " time(s) on a thread other than the one that called Build (a thread of the "
                                 "plug-in's own); only the calling thread may call the host");
        return outcome;
    } catch (const std::exception& e) {
        return Outcome::Fail(std::string("an exception came out of the plug-in: ") + e.what());
    } catch (...) {
        return Outcome::Fail("an exception came out of the plug-in");
    }
}

int ChildMain(const std::vector<std::string>& arguments) {
#if defined(_WIN32)
    // A crash ends the process with its exception code: no error box, no
    // debugger waits.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&EndWithException);
#endif
    QuietLeaksAtExit();
    // The seven are CHECK to PAGING in the order Child.h gives; Children::Run builds the same
    // list, so the two must change together.
    if (arguments.size() != 7) return 2;
    std::error_code failed;
    std::filesystem::create_directories(arguments[6], failed);
    if (failed || !paging::PageFiles::Instance().SetFolder(arguments[6])) return 3;
    const std::string& name = arguments[0];
    // The secret first, before the plug-in is loaded.
    std::string secret;
    if (!OpenChannel(arguments[4], secret)) return 3;
    nlohmann::json out;
    if (name == kListing) {
        out = Listing(arguments[5]);
    } else {
        const Check* check = FindCheck(name);
        if (!check) return 2;
        Subject subject;
        subject.index = std::atoi(arguments[1].c_str());
        subject.seed = std::strtoull(arguments[2].c_str(), nullptr, 10);
        subject.size = std::atoi(arguments[3].c_str());
        subject.pluginPath = arguments[5];
        const Outcome outcome = RunCheck(*check, subject);
        // A failed check is still an answer: the process exits with 0 and the verdict travels in
        // "status". Exit codes 2 and 3 mean that no usable answer was sent.
        out["status"] = StatusWord(outcome.status);
        out["reason"] = outcome.reason;
    }
    // A reason may carry bytes that are not valid UTF-8; the replace handler substitutes them,
    // where the default one would throw and lose the answer.
    return Answer(secret, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n") ? 0 : 3;
}

}  // namespace host::validate
