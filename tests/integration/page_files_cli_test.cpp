// Page files as the program uses them, watched from outside: each is
// readable by its owner only, the report counts what happened to each
// (read back, or deleted unread) as the file system saw it, and a page file
// changed while it waited ends the run naming the file instead of giving
// wrong heights.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/HostRun.h"

namespace fs = std::filesystem;
using hxtest::FileText;

namespace {

class PageFilesCli : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hx_pagefiles_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        fs::create_directory(dir_ / "pages");
        std::ofstream(dir_ / "masked.json") << FileText(fs::path(HX_SOURCE_DIR) / "examples/masked-noise.json");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The example graph (masked noise at 512) under a budget of one plane.
    static std::vector<std::string> Args() {
        return {"run", "masked.json", "--plugin", HX_PLUGIN_PATH, "--memory-budget", "1plane",
                "--paging-folder", "pages", "--out", "pics", "--summary", "s.json"};
    }
    fs::path dir_;
};

// What the file system saw of each page file.
struct Seen {
    bool read = false;
    bool deleted = false;
    int mode = -1;  // its permission bits, when it could be looked at
};

}  // namespace

TEST_F(PageFilesCli, TheReportCountsWhatHappenedToEachPageFile) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (dir_ / "pages").c_str(), IN_CREATE | IN_ACCESS | IN_DELETE), 0);
    std::map<std::string, Seen> seen;
    bool overflow = false;
    auto drain = [&] {
        alignas(inotify_event) char buffer[1 << 16];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                at += sizeof(inotify_event) + event->len;
                if (event->mask & IN_Q_OVERFLOW) overflow = true;
                if (!event->len || std::string(event->name).rfind("hxpg", 0) != 0) continue;
                Seen& file = seen[event->name];
                if (event->mask & IN_CREATE) {
                    struct stat info {};
                    if (::stat((dir_ / "pages" / event->name).c_str(), &info) == 0) file.mode = info.st_mode & 0777;
                }
                if (event->mask & IN_ACCESS) file.read = true;
                if (event->mask & IN_DELETE) file.deleted = true;
            }
    };
    // Saving a project as well keeps results that are paged out and never
    // needed again, so the run has page files of both ends.
    std::vector<std::string> args = Args();
    args.insert(args.end(), {"--save", "p.hxp"});
    hxtest::HostRun run(dir_, args);
    const hxtest::HostOutcome r = run.Wait(drain);
    drain();
    ::close(watch);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(overflow);
    long long read = 0, unread = 0, looked = 0;
    for (const auto& [name, file] : seen) {
        EXPECT_TRUE(file.deleted) << name;
        (file.read ? read : unread) += 1;
        if (file.mode >= 0) {
            ++looked;
            EXPECT_EQ(file.mode & 077, 0) << name << " is readable by others: " << std::oct << file.mode;
        }
    }
    EXPECT_GT(looked, 0);
    ASSERT_GT(read, 0);
    ASSERT_GT(unread, 0);
    const nlohmann::json summary = nlohmann::json::parse(FileText(dir_ / "s.json"), nullptr, false);
    ASSERT_TRUE(summary.is_object());
    EXPECT_EQ(summary["paging"]["filesWritten"], static_cast<long long>(seen.size()));
    EXPECT_EQ(summary["paging"]["filesReadBack"], read);
    EXPECT_EQ(summary["paging"]["filesNeverRead"], unread);
    const std::string line = std::to_string(seen.size()) + " page file(s) written, " + std::to_string(read) +
                             " read back and deleted, " + std::to_string(unread) + " deleted unread;";
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST_F(PageFilesCli, APageFileChangedWhileItWaitedEndsTheRunNamingIt) {
    // The test switch turns over 4 KiB of every page file once written.
    const hxtest::HostOutcome r = hxtest::RunHost(dir_, Args(), {{"HXHOST_TEST_DAMAGE_PAGE_FILES", "1"}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(": cannot be read back (it changed after it was written"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("page file pages/hxpg"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "pics" / "terrain-height16.png"));
    EXPECT_TRUE(fs::is_empty(dir_ / "pages"));
}

#endif
