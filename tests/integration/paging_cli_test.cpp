// Paging through the hxhost program: page files that vanish before they are
// read back, page files of another run under the same names, and the
// memory budget's report.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <sys/inotify.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/HostRun.h"

namespace fs = std::filesystem;
using hxtest::FileText;
using hxtest::HostRun;

namespace {

// Gives each test a fresh folder holding a copy of the example graph and an empty page folder, so
// files found there come from the test or from the runs it starts.
class PagingCli : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/hx_paging_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        std::ofstream(dir_ / "masked.json")
            << FileText(fs::path(HX_SOURCE_DIR) / "examples/masked-noise.json");
        fs::create_directory(dir_ / "pages");
    }
    void TearDown() override {
        std::error_code ignored;
        // A page folder without owner permissions could not be emptied, so they are restored
        // first. The error_code overloads keep a failed clean-up from throwing.
        fs::permissions(dir_ / "pages", fs::perms::owner_all, ignored);
        fs::remove_all(dir_, ignored);
    }
    std::vector<std::string> Args(const std::string& out, bool budget) {
        std::vector<std::string> args{"run", "masked.json", "--plugin", HX_PLUGIN_PATH, "--out", out};
        if (budget)
            for (const char* a : {"--memory-budget", "1plane", "--paging-folder", "pages"}) args.push_back(a);
        return args;
    }
    fs::path dir_;
};

bool HasPictures(const fs::path& folder) {
    std::error_code ignored;
    // is_empty answers false on an error, which would read as pictures here, so a missing folder
    // is ruled out first.
    return fs::exists(folder, ignored) && !fs::is_empty(folder, ignored);
}

}  // namespace

TEST_F(PagingCli, APageFileLostBeforeItIsReadBackFailsTheRunNamingItAndWritesNoPicture) {
    // Every page file is deleted as soon as it is written and closed.
    int watch = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // The watch is set before the host starts, so no page file can be closed unseen.
    ASSERT_GE(::inotify_add_watch(watch, (dir_ / "pages").c_str(), IN_CLOSE_WRITE), 0);
    int deleted = 0;
    auto removeWritten = [&] {
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        // The descriptor is non-blocking: once the queue is drained read returns -1 and the loop
        // ends instead of hanging.
        while ((got = ::read(watch, buffer, sizeof buffer)) > 0)
            for (char* at = buffer; at < buffer + got;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->len && std::string(event->name).rfind("hxpg", 0) == 0 &&
                    ::unlink((dir_ / "pages" / event->name).c_str()) == 0)
                    ++deleted;
                // Events vary in length: a fixed header, then len bytes of padded name. Stepping
                // by the header alone would land inside the name.
                at += sizeof(inotify_event) + event->len;
            }
    };
    HostRun run(dir_, Args("lost", true));
    hxtest::HostOutcome r = run.Wait(removeWritten);
    ::close(watch);
    // Without a deletion the run never met the lost file, and the checks below would prove
    // nothing.
    ASSERT_GT(deleted, 0) << r.out << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string named = "page file pages/hxpg";
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    EXPECT_FALSE(HasPictures(dir_ / "lost"));
}

TEST_F(PagingCli, PageFilesOfAnotherRunUnderTheSameNamesAreLeftAloneAndTheResultIsRight) {
    ASSERT_EQ(hxtest::RunHost(dir_, Args("plain", false)).status, 0);
    // A run in another process-id namespace with the same process id wrote
    // page files under the names this run would choose first.
    HostRun run(dir_, Args("paged", true));
    // The names contain the host's process id, known only once it has started. Process id 4660 and
    // counter 10 give hxpg1234-a, both in hexadecimal.
    std::vector<fs::path> theirs;
    for (unsigned counter = 1; counter <= 64; ++counter) {
        char name[64];
        std::snprintf(name, sizeof name, "hxpg%x-%x", static_cast<unsigned>(run.Pid()), counter);
        theirs.push_back(dir_ / "pages" / name);
        std::ofstream(theirs.back()) << "another run's page file " << counter;
    }
    hxtest::HostOutcome r = run.Wait();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Each text ends in its own counter, so a file overwritten or swapped with another shows up.
    for (unsigned counter = 1; counter <= 64; ++counter)
        EXPECT_EQ(FileText(theirs[counter - 1]), "another run's page file " + std::to_string(counter));
    for (const char* file : {"terrain-height16.png", "terrain-height.f32", "terrain-relief.png"})
        EXPECT_EQ(FileText(dir_ / "paged" / file), FileText(dir_ / "plain" / file)) << file;
}

#endif
