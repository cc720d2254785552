// Damaged projects through the hxhost program: a changed byte anywhere is
// refused before anything is restored, and a project the plug-in complains
// about while restoring ends the command with a failure status.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/HostRun.h"

namespace fs = std::filesystem;
using hxtest::FileText;
using hxtest::RunHost;

namespace {

const char* kGraph = R"({ "plugin": ")" HX_PLUGIN_PATH R"(",
  "world": { "extent": [0, 0, 10, 10], "resolution": 22 },
  "devices": [
    { "name": "noise", "tag": "EXSG" },
    { "name": "out", "tag": "EXSO" }
  ],
  "connections": [ { "from": "noise", "to": "out" } ]
})";

class ProjectCli : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hx_project_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        std::ofstream(dir_ / "g.json") << kGraph;
        hxtest::HostOutcome saved = RunHost(dir_, {"save", "g.json", "good.hxp"});
        ASSERT_EQ(saved.status, 0) << saved.err;
        good_ = FileText(dir_ / "good.hxp");
        ASSERT_GT(good_.size(), 100u);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    static void Reseal(std::string& bytes) {
        const size_t covered = bytes.size() - 4;
        uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                          static_cast<uInt>(covered));
        for (int i = 0; i < 4; ++i) bytes[covered + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    }

    fs::path dir_;
    std::string good_;
};

}  // namespace

TEST_F(ProjectCli, ASingleChangedByteAnywhereIsRefusedAndWritesNoPicture) {
    // Seeded positions over the whole file, the first and last bytes (mark
    // and checksum) included.
    std::vector<size_t> places{0, 4, 5, good_.size() / 2, good_.size() - 5, good_.size() - 1};
    uint32_t seed = 2024;
    for (int i = 0; i < 14; ++i) {
        seed = seed * 1664525u + 1013904223u;
        places.push_back(seed % good_.size());
    }
    for (size_t at : places) {
        std::string bad = good_;
        bad[at] = static_cast<char>(bad[at] ^ (1 + at % 255));
        Write("bad.hxp", bad);
        hxtest::HostOutcome r = RunHost(dir_, {"open", "bad.hxp", "--out", "pictures"});
        EXPECT_EQ(r.status, 1) << "byte " << at << "\n" << r.out << r.err;
        EXPECT_EQ(r.err.rfind("hxhost: bad.hxp: ", 0), 0u) << "byte " << at << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "pictures")) << "byte " << at;
    }
    hxtest::HostOutcome r = RunHost(dir_, {"open", "good.hxp", "--out", "pictures"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ProjectCli, AnErrorThePluginReportsWhileRestoringFailsTheCommand) {
    // The generator's Type choice stores its count of names (2) before the
    // names; a wrong count the checksum vouches for makes the plug-in
    // complain while it loads the settings.
    std::string bad = good_;
    const size_t names = bad.find(std::string("Simple\0", 7));
    ASSERT_NE(names, std::string::npos);
    ASSERT_EQ(bad.substr(names - 2, 2), std::string("\x02\x00", 2));
    bad[names - 2] = '\x03';
    Reseal(bad);
    Write("complained.hxp", bad);
    hxtest::HostOutcome r = RunHost(dir_, {"open", "complained.hxp", "--out", "pictures"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("plug-in error: ERROR IN ENUM VS NAME SIZE!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("hxhost: the plug-in reported 1 error(s)"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "pictures"));
}

#endif
