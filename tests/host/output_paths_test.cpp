// The one check every written file passes: which paths may be written, and
// the folders made for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/output/AtomicFile.h"
#include "host/output/OutputPaths.h"
#include "host/platform/TempFolder.h"

namespace {

namespace fs = std::filesystem;

TEST(OutputPaths, AnEmptyPathIsNeverWritten) {
    const auto& outputs = host::output::OutputPaths::Instance();
    std::string error;
    EXPECT_FALSE(outputs.MayWrite("", error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_TRUE(outputs.MayWrite("pictures/terrain-height16.png", error)) << error;
    // Every writer asks it.
    host::output::AtomicFile file;
    EXPECT_FALSE(file.Open(""));
    EXPECT_EQ(file.Error(), "no file name given for the output");
}

TEST(OutputPaths, MakesNestedFoldersAndNamesTheOneItCannotMake) {
    const std::string root = host::platform::MakeTempFolder("hxoutputs");
    ASSERT_FALSE(root.empty());
    const auto& outputs = host::output::OutputPaths::Instance();
    std::string error;
    EXPECT_TRUE(outputs.MakeFolder(root + "/a/b/c", "picture", error)) << error;
    EXPECT_TRUE(fs::is_directory(root + "/a/b/c"));
    EXPECT_TRUE(outputs.MakeFolder(root + "/a/b/c", "picture", error)) << "an existing folder is fine";

    std::ofstream(root + "/file") << "x";
    const std::string under = root + "/file/pictures";
    EXPECT_FALSE(outputs.MakeFolder(under, "picture", error));
    EXPECT_EQ(error.rfind(under + ": cannot create the picture folder (", 0), 0u) << error;
    {
        // Closed again before the folder is removed (Windows refuses to
        // remove an open file).
        std::ifstream kept(root + "/file");
        std::string text;
        kept >> text;
        EXPECT_EQ(text, "x") << "the file in the way is left as it was";
    }

    // Checking a folder that is not there yet leaves nothing behind.
    EXPECT_TRUE(outputs.MayWriteInto(root + "/new/deeper", "picture", error)) << error;
    EXPECT_FALSE(fs::exists(root + "/new"));
    EXPECT_FALSE(outputs.MayWriteInto(root + "/file", "picture", error));
    EXPECT_EQ(error, root + "/file: is a file, not a folder for the pictures");
    fs::remove_all(root);
}

}  // namespace
