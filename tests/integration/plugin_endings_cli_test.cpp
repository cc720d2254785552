// A plug-in that ends badly under the host program: a device that ends the
// process from inside its Build, one that leaves a thread running after
// it. Either way the command fails with status 1 and says why, instead of
// a success (or a crash) that says nothing.
#include <gtest/gtest.h>

#if defined(HX_FAULTY_ENDINGS_PATH)

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/HostRun.h"

namespace fs = std::filesystem;
using hxtest::RunHost;

TEST(PluginEndingsCli, ADeviceEndingTheProcessOrLeavingAThreadFailsTheCommand) {
    char pattern[] = "/tmp/hx_endings_XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    struct Case {
        const char* tag;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"FXEX", {"run", "g.json", "--out", "pics"},
         "the plug-in ended the process from inside the Build of device \"Quitter\" (Quitter, FXEX)"},
        {"FXEX", {"save", "g.json", "p.hxp", "--quiet"}, "ended the process from inside the Build of device"},
        {"FXTL", {"run", "g.json", "--out", "pics"}, "the plug-in left 1 thread(s) running after its calls returned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + c.args[0]);
        std::ofstream(dir / "g.json")
            << "{ \"plugins\": [\"" HX_FAULTY_ENDINGS_PATH "\", \"" HX_PLUGIN_PATH "\"],\n"
               "  \"world\": { \"extent\": [0, 0, 1, 1], \"resolution\": 8 },\n"
               "  \"devices\": [ { \"name\": \"e\", \"tag\": \""
            << c.tag
            << "\" }, { \"name\": \"out\", \"tag\": \"EXSO\" } ],\n"
               "  \"connections\": [ { \"from\": \"e\", \"to\": \"out\" } ] }\n";
        const hxtest::HostOutcome r = RunHost(dir, c.args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().rfind(".hx", 0), std::string::npos) << e.path();
        fs::remove_all(dir / "pics");
    }
    fs::remove_all(dir);
}

#endif
