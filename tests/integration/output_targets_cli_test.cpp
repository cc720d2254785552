// What a command writes when an output names something other than a new or
// regular file: a device or a named pipe is written into and stays what it
// is, standard output works also as a pipe, and two outputs of one command
// on one file are refused before anything is built.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/HostRun.h"

namespace fs = std::filesystem;
using hxtest::FileText;
using hxtest::RunHost;

namespace {

class OutputTargetsCli : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hx_targets_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        std::ofstream(dir_ / "g.json")
            << hxtest::NoiseToOutputGraph(HX_PLUGIN_PATH, 8);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the program with its standard output a pipe; returns what came
    // through it and sets the exit status.
    std::string ThroughPipe(const std::string& args, int& status) {
        const std::string command = "cd '" + dir_.string() + "' && '" HX_HOST_PROGRAM "' " + args + " 2>/dev/null";
        std::FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[4096];
        for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        const int raw = pipe ? ::pclose(pipe) : -1;
        status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return out;
    }

    fs::path dir_;
};

}  // namespace

TEST_F(OutputTargetsCli, ADeviceOrANamedPipeIsWrittenIntoAndStaysWhatItIs) {
    // Nodes of the test's own: a named pipe, and as root the null and the
    // full device made here (never the system's own).
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink("fifo", dir_ / "fifo-link");
    const bool devices = ::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 &&
                         ::mknod((dir_ / "full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) == 0;
    struct Case {
        std::vector<std::string> args;
        const char* node;
        int status;
        const char* message;  // on standard error; "" for none
        bool needsDevices;
    } cases[] = {
        {{"run", "g.json", "--summary", "fifo"}, "fifo", 0, "", false},
        {{"run", "g.json", "--summary", "fifo-link"}, "fifo", 0, "", false},
        {{"list", HX_PLUGIN_PATH, "--json", "fifo"}, "fifo", 0, "", false},
        {{"save", "g.json", "fifo"}, "fifo", 0, "", false},
        {{"run", "g.json", "--summary", "null"}, "null", 0, "", true},
        {{"list", HX_PLUGIN_PATH, "--json", "null"}, "null", 0, "", true},
        {{"run", "g.json", "--summary", "full"}, "full", 1, "full: write failed (No space left on device)", true},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        if (c.needsDevices && !devices) {
            std::printf("  (not tried without the right to make devices: %s)\n", what.c_str());
            continue;
        }
        const fs::path node = dir_ / c.node;
        // The reader is there before the writer, as a pipe needs.
        const int reader = fs::is_fifo(node) ? ::open(node.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        hxtest::HostOutcome r = RunHost(dir_, c.args);
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << "\n" << r.err;
        const fs::file_status status = fs::symlink_status(node);
        EXPECT_TRUE(fs::is_fifo(status) || fs::is_character_file(status)) << what << ": replaced";
        if (reader >= 0) {
            std::string got;
            char buffer[4096];
            for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
            ::close(reader);
            EXPECT_FALSE(got.empty()) << what << ": nothing came through the pipe";
        }
        for (const fs::directory_entry& e : fs::directory_iterator(dir_))
            EXPECT_NE(e.path().filename().string().rfind(".hx", 0), 0u) << what << ": " << e.path();
    }
    EXPECT_TRUE(fs::is_symlink(dir_ / "fifo-link"));
}

TEST_F(OutputTargetsCli, StandardOutputAsAPipeTakesTheSummaryAndTheCatalogue) {
    for (const std::string args :
         {"run g.json --summary - --quiet", "run g.json --summary /dev/stdout --quiet",
          "list '" HX_PLUGIN_PATH "' --json /dev/stdout", "list '" HX_PLUGIN_PATH "' --json /dev/fd/1"}) {
        int status = -1;
        const std::string out = ThroughPipe(args, status);
        EXPECT_EQ(status, 0) << args;
        EXPECT_EQ(out.substr(0, 1), "{") << args << "\n" << out;
    }
}

TEST_F(OutputTargetsCli, TwoOutputsOnOneFileAreRefusedBeforeAnythingIsBuilt) {
    fs::create_directory(dir_ / "sub");
    std::ofstream(dir_ / "kept.txt") << "kept";
    fs::create_symlink("kept.txt", dir_ / "kept-link");
    struct Case {
        std::vector<std::string> args;
        const char* file;  // must be as it was: absent, or "kept"
    } cases[] = {
        {{"save", "g.json", "p.hxp", "--summary", "p.hxp"}, "p.hxp"},
        {{"save", "g.json", "p.hxp", "--summary", "sub/../p.hxp"}, "p.hxp"},
        {{"run", "g.json", "--save", "kept.txt", "--summary", "kept-link"}, "kept.txt"},
        {{"run", "g.json", "--out", ".", "--summary", "out-height.f32"}, "out-height.f32"},
        {{"run", "g.json", "--out", ".", "--save", "out-relief.png"}, "out-relief.png"},
        {{"run", "g.json", "--out", "sub", "--save", "sub/out-height16.pgw", "--formats", "height16"},
         "sub/out-height16.pgw"},
        {{"open", "q.hxp", "--out", ".", "--summary", "out-relief.pgw"}, "out-relief.pgw"},
    };
    ASSERT_EQ(RunHost(dir_, {"save", "g.json", "q.hxp"}).status, 0);
    for (const Case& c : cases) {
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        const bool existed = fs::exists(dir_ / c.file);
        hxtest::HostOutcome r = RunHost(dir_, c.args);
        EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
        EXPECT_NE(r.err.find("one file cannot hold both"), std::string::npos) << what << "\n" << r.err;
        EXPECT_EQ(r.err.find("built"), std::string::npos) << what << ": built before refusing\n" << r.err;
        EXPECT_EQ(fs::exists(dir_ / c.file), existed) << what;
        if (existed) {
            EXPECT_EQ(FileText(dir_ / c.file), "kept") << what;
        }
    }
    // Other outputs in one folder are still fine.
    EXPECT_EQ(RunHost(dir_, {"run", "g.json", "--out", ".", "--save", "p.hxp", "--summary", "s.json"}).status, 0);
}

TEST_F(OutputTargetsCli, AFileSizeLimitIsAWriteErrorAndLeavesNothing) {
    // 256 x 256 heights: the raw file alone is 256 KiB, over a limit of
    // 64 blocks (of 512 or 1024 bytes, as the shell counts them).
    std::ofstream(dir_ / "big.json")
        << hxtest::NoiseToOutputGraph(HX_PLUGIN_PATH, 256);
    for (const char* command : {"run big.json --out pics", "save big.json p.hxp"}) {
        const std::string line = "cd '" + dir_.string() + "' && ulimit -f 64 && exec '" HX_HOST_PROGRAM "' " + command +
                                 " >out.txt 2>err.txt";
        const int raw = std::system(line.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << command << ": ended with " << raw;
        const std::string err = FileText(dir_ / "err.txt");
        EXPECT_NE(err.find("File too large"), std::string::npos) << command << "\n" << err;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir_))
            EXPECT_EQ(e.path().filename().string().rfind(".hx", 0), std::string::npos) << command << ": " << e.path();
    }
}

TEST_F(OutputTargetsCli, TextThatIsNotUtf8IsReplacedInJsonAndSaidSo) {
    // File names are bytes: these are not UTF-8 (a lone 0xFF).
    const std::string odd = "odd\xff";
    fs::copy_file(HX_PLUGIN_PATH, dir_ / (odd + ".so"));
    struct Case {
        std::vector<std::string> args;
        const char* json;  // the JSON file that must read back
        const char* what;  // named in the warning
    } cases[] = {
        {{"run", "g.json", "--out", odd, "--summary", "s.json"}, "s.json", "the summary"},
        {{"list", odd + ".so", "--json", "c.json"}, "c.json", "the catalogue"},
        {{"save", "g.json", "p.hxp", "--plugin", odd + ".so", "--summary", "s.json"}, "s.json", "the project's graph"},
    };
    for (const Case& c : cases) {
        const hxtest::HostOutcome r = RunHost(dir_, c.args);
        EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(std::string(c.what) + " holds text that is not UTF-8"), std::string::npos) << r.err;
        const std::string text = FileText(dir_ / c.json);
        EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << c.what;
        EXPECT_NE(text.find("odd\xef\xbf\xbd"), std::string::npos) << c.what;  // U+FFFD for the byte
        fs::remove(dir_ / c.json);
    }
    // The project names its plug-in with U+FFFD: --plugin gives it again.
    EXPECT_EQ(RunHost(dir_, {"open", "p.hxp", "--out", "again", "--plugin", odd + ".so"}).status, 0);
}

TEST_F(OutputTargetsCli, RunsIntoOneNewFolderAllSucceed) {
    // Runs started together into a folder that does not exist yet: a folder
    // that appears meanwhile, or that another run's check removes again,
    // is no failure.
    int failures = 0;
    for (int round = 0; round < 25 && failures < 3; ++round) {
        const std::string folder = "new/" + std::to_string(round) + "/pics";
        std::vector<std::unique_ptr<hxtest::HostRun>> runs;
        for (int i = 0; i < 4; ++i)
            runs.push_back(std::make_unique<hxtest::HostRun>(dir_, std::vector<std::string>{"run", "g.json", "--out", folder, "--quiet"}));
        for (auto& run : runs) run->Go();
        for (auto& run : runs) {
            const hxtest::HostOutcome r = run->Wait();
            if (r.status != 0) ++failures;
            EXPECT_EQ(r.status, 0) << "round " << round << ": " << r.err;
        }
        EXPECT_TRUE(fs::exists(dir_ / folder / "out-relief.png")) << "round " << round;
    }
}

#endif
