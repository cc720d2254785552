// Files a commit replaces, held open until the commits are done
// (ReplacedFiles): the new file is in place meanwhile, and what is not a
// regular file (a named pipe with no writer) is left alone at once.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <sys/stat.h>

#include <string>

#include "host/output/AtomicFile.h"
#include "tests/support/Files.h"

TEST(ReplacedFiles, HeldFilesAreReplacedAndOthersLeftAlone) {
    hxtest::ScratchFolder folder("hx_replaced");
    const std::string data = folder.Path() + "/data.f32", pipe = folder.Path() + "/pipe", none = folder.Path() + "/none";
    std::string error;
    ASSERT_TRUE(host::output::WriteFileAtomically(data, "old", 3, error)) << error;
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    host::output::ReplacedFiles replaced;
    for (const std::string* path : {&data, &pipe, &none}) replaced.Hold(*path);  // a pipe would block an open
    ASSERT_TRUE(host::output::WriteFileAtomically(data, "new", 3, error)) << error;
    EXPECT_EQ(hxtest::ReadFile(data), "new");
    replaced.LetGo();
    EXPECT_EQ(hxtest::ReadFile(data), "new");
}

#endif
