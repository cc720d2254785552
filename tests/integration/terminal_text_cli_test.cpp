// What the program prints about names it did not choose: control
// characters in device names and labels come out escaped, never raw to the
// terminal, and a plug-in path that names something other than a file says
// what it names.
#include "tests/support/CliFixture.h"

using namespace hxtest;

namespace {

using TerminalText = Cli;

}  // namespace

#if defined(HX_FAULTY_ENDINGS_PATH)
namespace {

bool HasControl(const std::string& text) {
    for (char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7F) return true;
    return false;
}

}  // namespace

TEST_F(TerminalText, ControlCharactersInNamesArePrintedEscaped) {
    // FXTL names itself "Lingerer ESC [2J BEL" (and leaves a thread, which
    // fails the run: its messages are printed too).
    WriteFile(dir_ / "g.json", R"({ "plugins": [")" HX_FAULTY_ENDINGS_PATH R"(", ")" HX_PLUGIN_PATH R"("],
  "world": { "extent": [0, 0, 1, 1], "resolution": 8 },
  "devices": [ { "name": "e", "tag": "FXTL", "label": "\u0007bell" }, { "name": "out", "tag": "EXSO" } ],
  "connections": [ { "from": "e", "to": "out" } ] }
)");
    for (const std::string args : {"list '" HX_FAULTY_ENDINGS_PATH "'", "run g.json --out pics"}) {
        const Result r = Run(args);
        EXPECT_FALSE(HasControl(r.out)) << args << "\n" << r.out;
        EXPECT_FALSE(HasControl(r.err)) << args << "\n" << r.err;
        EXPECT_NE((r.out + r.err).find("Lingerer\\x1b[2J\\x07"), std::string::npos) << args << "\n" << r.out << r.err;
    }
}
#endif

#if !defined(_WIN32)
TEST_F(TerminalText, APluginPathThatIsNoFileSaysWhatItIs) {
    WriteFile(dir_ / "g.json", "{ \"plugin\": \"/dev/zero\", \"devices\": [] }\n");
    for (const std::string args : {"run g.json", "list /dev/zero", "validate /dev/zero", "list /tmp"}) {
        const Result r = Run(args);
        EXPECT_EQ(r.status, 1) << args << "\n" << r.err;
        const char* what = args == "list /tmp" ? " is a folder, not a plug-in file" : " is a character device, not a plug-in file";
        EXPECT_NE(r.err.find(what), std::string::npos) << args << "\n" << r.err;
    }
}
#endif
