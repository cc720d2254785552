// A plug-in file cut short anywhere is refused by the hxhost program before
// the system's loader maps it (mapping pages the file does not hold ends a
// program with a bus error at their first touch).
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/HostRun.h"

namespace fs = std::filesystem;

TEST(TruncatedPluginCli, APluginCutShortAnywhereIsRefusedNamingTheFile) {
    char pattern[] = "/tmp/hx_truncated_XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    const std::string whole = hxtest::FileText(HX_PLUGIN_PATH);
    ASSERT_GT(whole.size(), 100000u);
    for (size_t size : {size_t(64), size_t(2000), size_t(4096), size_t(10000), size_t(30000), size_t(65536),
                        size_t(100000), whole.size() - 1}) {
        std::ofstream(dir / "cut.so", std::ios::binary) << whole.substr(0, size);
        hxtest::HostOutcome r = hxtest::RunHost(dir, {"list", "cut.so"});
        EXPECT_EQ(r.status, 1) << size << " bytes\n" << r.err;
        EXPECT_NE(r.err.find("plug-in './cut.so' is damaged or cut short: ./cut.so: "), std::string::npos)
            << size << " bytes\n" << r.err;
    }
    fs::remove_all(dir);
}

#endif
