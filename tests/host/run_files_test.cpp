// The run's temporary files: names of its own, created exclusively (a taken
// name is skipped), a marker in each folder while the run has files there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/platform/RunFiles.h"
#include "host/platform/TempFolder.h"

namespace fs = std::filesystem;

TEST(RunFiles, NamesAreTheRunsOwnAndATakenNameIsSkipped) {
    const fs::path folder = host::platform::MakeTempFolder("hx_runfiles");
    ASSERT_FALSE(folder.empty());
    host::platform::RunFiles& files = host::platform::RunFiles::Instance();
    std::string first, second, reason;
    ASSERT_EQ(files.Create(folder.string(), "hxpg", false, first, reason), host::platform::NewFile::Created) << reason;
    const std::string head = "hxpg" + files.Id() + "-";
    const std::string name = fs::path(first).filename().string();
    ASSERT_EQ(name.rfind(head, 0), 0u) << name;
    EXPECT_LE(name.size(), 34u);  // fits a packet's page-file field
    EXPECT_TRUE(fs::exists(folder / (".hx" + files.Id() + ".lock")));
    // Another process took the next name.
    const unsigned long long counter = std::strtoull(name.c_str() + head.size(), nullptr, 16);
    char next[64];
    std::snprintf(next, sizeof next, "%s%llx", head.c_str(), counter + 1);
    std::ofstream(folder / next) << "theirs";
    ASSERT_EQ(files.Create(folder.string(), "hxpg", false, second, reason), host::platform::NewFile::Created) << reason;
    EXPECT_NE(fs::path(second).filename().string(), next);
    EXPECT_EQ(std::ifstream(folder / next).get(), 't');
    // The marker goes with the run's last file there.
    fs::remove(first);
    files.Release(first);
    EXPECT_TRUE(fs::exists(folder / (".hx" + files.Id() + ".lock")));
    fs::remove(second);
    files.Release(second);
    EXPECT_FALSE(fs::exists(folder / (".hx" + files.Id() + ".lock")));
    // A missing folder is made only when asked.
    EXPECT_EQ(files.Create((folder / "missing").string(), ".hx", false, first, reason), host::platform::NewFile::Failed);
    EXPECT_FALSE(fs::exists(folder / "missing"));
    fs::remove_all(folder);
}
