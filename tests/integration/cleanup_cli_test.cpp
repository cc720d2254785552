// What runs of the hxhost program leave behind: nothing when interrupted by
// SIGINT or SIGTERM, nothing a later run does not recognise after a kill
// (and never another live run's files), temporary names short enough for
// every accepted device name, and a paging folder made only when paging
// needs it, with its path and the reason when it cannot be.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <sys/file.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HostRun.h"

namespace fs = std::filesystem;
using hxtest::HostRun;
using hxtest::RunHost;

namespace {

class CleanupCli : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hx_cleanup_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        fs::create_directory(dir_ / "tmp");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The masked-noise example at `resolution`, under another name.
    void Masked(int resolution) {
        std::string graph = hxtest::FileText(fs::path(HX_SOURCE_DIR) / "examples/masked-noise.json");
        graph.replace(graph.find("\"resolution\": 512"), 17, "\"resolution\": " + std::to_string(resolution));
        std::ofstream(dir_ / "masked.json") << graph;
    }
    std::vector<std::string> Args(const std::vector<std::string>& more) {
        std::vector<std::string> args{"run", "masked.json", "--plugin", HX_PLUGIN_PATH, "--out", "pictures"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // The environment of every run: its own temporary folder.
    HostRun::Environment Env() { return {{"TMPDIR", (dir_ / "tmp").string()}}; }

    // Names in `folder` (none when it does not exist).
    static std::vector<std::string> Names(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ignored;
        for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored))
            names.push_back(it->path().filename().string());
        return names;
    }
    static bool AnyStartsWith(const fs::path& folder, const std::string& prefix) {
        for (const std::string& name : Names(folder))
            if (name.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // Waits (up to 60 s) until `ready` holds while the run goes on.
    static bool WaitFor(HostRun& run, const std::function<bool()>& ready) {
        run.Go();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end && run.Running()) {
            if (ready()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    fs::path dir_;
};

}  // namespace

TEST_F(CleanupCli, ASignalDuringTheRunRemovesWhatItMadeAndEndsWith130Or143) {
    Masked(2048);
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        fs::remove_all(dir_ / "pages");
        fs::remove_all(dir_ / "pictures");
        // While page files are on disk ...
        HostRun paging(dir_, Args({"--memory-budget", "1plane", "--paging-folder", "pages"}), Env());
        ASSERT_TRUE(WaitFor(paging, [&] { return AnyStartsWith(dir_ / "pages", "hxpg"); }));
        ::kill(paging.Pid(), signal);
        EXPECT_EQ(paging.Wait().status, signal == SIGINT ? 130 : 143);
        EXPECT_EQ(Names(dir_ / "pages"), std::vector<std::string>{});
        // ... and while a picture is half written.
        HostRun writing(dir_, Args({}), Env());
        ASSERT_TRUE(WaitFor(writing, [&] { return AnyStartsWith(dir_ / "pictures", ".hx"); }));
        ::kill(writing.Pid(), signal);
        EXPECT_EQ(writing.Wait().status, signal == SIGINT ? 130 : 143);
        for (const std::string& name : Names(dir_ / "pictures")) EXPECT_NE(name.rfind(".hx", 0), 0u) << name;
        EXPECT_EQ(Names(dir_ / "tmp"), std::vector<std::string>{});
    }
}

TEST_F(CleanupCli, WhatAKilledRunLeftIsRemovedByTheNextAndNothingElse) {
    Masked(2048);
    HostRun killed(dir_, Args({"--memory-budget", "1plane", "--paging-folder", "pages"}), Env());
    ASSERT_TRUE(WaitFor(killed, [&] { return AnyStartsWith(dir_ / "pages", "hxpg"); }));
    ::kill(killed.Pid(), SIGKILL);
    killed.Wait();
    ASSERT_TRUE(AnyStartsWith(dir_ / "pages", "hxpg"));
    ASSERT_TRUE(AnyStartsWith(dir_ / "pages", ".hx"));  // its marker
    // A live run's marker and files (held by this test), and files that
    // belong to no marker, stay.
    const std::string live = "0123456789ab";
    const int held = ::open((dir_ / "pages" / (".hx" + live + ".lock")).c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const std::vector<std::string> others{"hxpg" + live + "-1", ".hx" + live + "-2", "hxpgfedcba987654-1", "notes.txt"};
    for (const std::string& name : others) std::ofstream(dir_ / "pages" / name) << "keep";

    Masked(64);
    hxtest::HostOutcome next = RunHost(dir_, Args({"--memory-budget", "1plane", "--paging-folder", "pages"}), Env());
    ASSERT_EQ(next.status, 0) << next.err;
    std::vector<std::string> left = Names(dir_ / "pages");
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = others;
    expected.push_back(".hx" + live + ".lock");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    ::close(held);
}

TEST_F(CleanupCli, TemporaryNamesLeaveRoomForTheLongestDeviceName) {
    // "<name>-height16.png" is the longest picture name: 242 + 13 = 255 bytes.
    const std::string name(242, 'n');
    std::ofstream(dir_ / "long.json") << "{ \"plugin\": \"" HX_PLUGIN_PATH "\", "
                                         "\"world\": { \"extent\": [0, 0, 1, 1], \"resolution\": 8 },\n"
                                         "  \"devices\": [ { \"name\": \"g\", \"tag\": \"EXSG\" }, { \"name\": \""
                                      << name << "\", \"tag\": \"EXSO\" } ],\n"
                                      << "  \"connections\": [ { \"from\": \"g\", \"to\": \"" << name << "\" } ] }\n";
    hxtest::HostOutcome r = RunHost(dir_, {"run", "long.json", "--out", "pictures"}, Env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "pictures" / (name + "-height16.png")));
}

TEST_F(CleanupCli, ThePagingFolderIsMadeOnlyWhenPagingNeedsIt) {
    Masked(64);
    // A temporary folder that cannot hold folders fails no run that never
    // pages, and no folder is made for one.
    std::ofstream(dir_ / "a-file") << "x";
    hxtest::HostOutcome r = RunHost(dir_, Args({}), {{"TMPDIR", (dir_ / "a-file").string()}});
    EXPECT_EQ(r.status, 0) << r.err;
    hxtest::HostOutcome quiet = RunHost(dir_, Args({}), Env());
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(Names(dir_ / "tmp"), std::vector<std::string>{});
    // When paging needs a folder that cannot be made, every failed page-out
    // says where and why, and the budget is reported as not kept.
    for (const std::vector<std::string>& where :
         {std::vector<std::string>{"--paging-folder", "a-file/pages"}, std::vector<std::string>{}}) {
        std::vector<std::string> args = Args({"--memory-budget", "1plane"});
        args.insert(args.end(), where.begin(), where.end());
        hxtest::HostOutcome failed =
            RunHost(dir_, args, {{"TMPDIR", (dir_ / "a-file").string()}});
        EXPECT_EQ(failed.status, 0) << failed.err;
        const std::string folder = where.empty() ? (dir_ / "a-file" / "hxhost-paging-").string() : "a-file/pages/";
        EXPECT_NE(failed.err.find("hxhost: warning: cannot "), std::string::npos) << failed.err;
        EXPECT_NE(failed.err.find(folder), std::string::npos) << failed.err;
        EXPECT_NE(failed.err.find("(cannot create the folder: "), std::string::npos) << failed.err;
        EXPECT_NE(failed.out.find("0 page file(s) written"), std::string::npos) << failed.out;
        EXPECT_NE(failed.out.find("budget not kept"), std::string::npos) << failed.out;
    }
}

#endif
