// Graphs of many devices through the hxhost program: a chain longer than any
// recursive walk survives (reading, checking, ordering, building, teardown),
// and a cycle closing such a chain is found and named.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/HostRun.h"

namespace fs = std::filesystem;

namespace {

constexpr int kInverters = 37500;

// A generator, the inverters and an output in a chain; `closing` adds a link
// from the last inverter back to the first.
void WriteChain(const fs::path& path, bool closing) {
    std::ofstream out(path);
    out << "{ \"plugin\": \"" HX_PLUGIN_PATH "\", \"world\": { \"extent\": [0, 0, 1, 1], \"resolution\": 4 },\n"
           "  \"devices\": [ { \"name\": \"g\", \"tag\": \"EXSG\" }";
    for (int i = 0; i < kInverters; ++i) out << ",\n    { \"name\": \"i" << i << "\", \"tag\": \"EXIV\" }";
    out << ",\n    { \"name\": \"o\", \"tag\": \"EXSO\" } ],\n  \"connections\": [ { \"from\": \"g\", \"to\": \"i0\" }";
    for (int i = 0; i + 1 < kInverters; ++i)
        out << ",\n    { \"from\": \"i" << i << "\", \"to\": \"i" << i + 1 << "\" }";
    out << ",\n    { \"from\": \"i" << kInverters - 1 << "\", \"to\": \"" << (closing ? "i0.Mask Input" : "o")
        << "\" } ] }\n";
}

class LargeGraphCli : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hx_large_XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

}  // namespace

TEST_F(LargeGraphCli, AChainOfDevicesLongerThanAnyStackRunsToTheEnd) {
    WriteChain(dir_ / "chain.json", false);
    hxtest::HostOutcome r = hxtest::RunHost(dir_, {"run", "chain.json", "--no-pictures", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.out.find(std::to_string(kInverters + 2) + " device(s) computed"), std::string::npos) << r.out;
}

TEST_F(LargeGraphCli, ACycleClosingALongChainIsNamed) {
    WriteChain(dir_ / "cycle.json", true);
    hxtest::HostOutcome r = hxtest::RunHost(dir_, {"run", "cycle.json", "--no-pictures", "--quiet"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("hxhost: cycle.json: connections: the connections form a cycle: i0 -> i1 -> ", 0), 0u)
        << r.err.substr(0, 300);
    EXPECT_NE(r.err.find(" -> i" + std::to_string(kInverters - 1) + " -> i0\n"), std::string::npos);
}

#endif
