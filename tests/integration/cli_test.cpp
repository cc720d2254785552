// The hxhost program end to end: its commands on small graphs, the pictures
// they write, projects reopened without computing again, paging under a
// memory budget, and refusals of bad input.
#include <gtest/gtest.h>

#include <png.h>

#if defined(_WIN32)
#include "host/platform/WindowsApi.h"

#include "host/platform/TempFolder.h"
#else
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        dir_ = host::MakeTempFolder("hx_cli");
#else
        char pattern[] = "/tmp/hx_cli_XXXXXX";
        dir_ = ::mkdtemp(pattern);
#endif
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs hxhost with `args` (already quoted where needed) in the test folder.
    Result Run(const std::string& args) {
        Result r;
#if defined(_WIN32)
        r.status = RunWindows(args);
        // Text-mode output ends lines with CR LF; the tests read lines.
        r.out = WithoutCrLf(ReadFile(dir_ / "stdout.txt"));
        r.err = WithoutCrLf(ReadFile(dir_ / "stderr.txt"));
#else
        std::string command = "cd '" + dir_.string() + "' && '" HX_HOST_PROGRAM "' " + args +
                              " >stdout.txt 2>stderr.txt </dev/null";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        pid_t child = 0;
        int raw = -1;
        if (::posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
            ::waitpid(child, &raw, 0);
        r.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = ReadFile(dir_ / "stdout.txt");
        r.err = ReadFile(dir_ / "stderr.txt");
#endif
        fs::remove(dir_ / "stdout.txt");
        fs::remove(dir_ / "stderr.txt");
        return r;
    }

#if defined(_WIN32)
    // The words of `args` as the POSIX shell splits the quoting used here:
    // blanks separate, '...' keeps its text as it stands.
    static std::vector<std::string> Words(const std::string& args) {
        std::vector<std::string> words;
        std::string word;
        bool inWord = false, quoted = false;
        for (char c : args) {
            if (quoted) {
                if (c == '\'') quoted = false;
                else word += c;
            } else if (c == '\'') {
                quoted = inWord = true;
            } else if (c == ' ') {
                if (inWord) words.push_back(word);
                word.clear();
                inWord = false;
            } else {
                word += c;
                inWord = true;
            }
        }
        if (inWord) words.push_back(word);
        return words;
    }
    // One argument of a Windows command line, as the C run-time splits it.
    static std::string Quote(const std::string& word) {
        std::string out = "\"";
        size_t slashes = 0;
        for (char c : word) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
            slashes = 0;
            out += c;
        }
        out.append(2 * slashes, '\\');
        return out + "\"";
    }
    static std::string WithoutCrLf(std::string text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
        return out;
    }
    // The program in the test folder, its output in files, input empty;
    // returns the exit code, -1 when it did not start.
    int RunWindows(const std::string& args) {
        std::string line = Quote(HX_HOST_PROGRAM);
        for (const std::string& word : Words(args)) line += " " + Quote(word);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        auto open = [&](const fs::path& path, bool write) {
            return CreateFileA(path.string().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        HANDLE in = open("NUL", false), out = open(dir_ / "stdout.txt", true), err = open(dir_ / "stderr.txt", true);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        std::vector<char> text(line.begin(), line.end());
        text.push_back('\0');
        int status = -1;
        if (CreateProcessA(nullptr, text.data(), nullptr, nullptr, TRUE, 0, nullptr, dir_.string().c_str(),
                           &startup, &process)) {
            WaitForSingleObject(process.hProcess, INFINITE);
            DWORD code = 0;
            if (GetExitCodeProcess(process.hProcess, &code)) status = static_cast<int>(code);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        for (HANDLE h : {in, out, err})
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return status;
    }
#endif

    // Writes a graph file naming the built plug-in.
    std::string Graph(const std::string& name, const std::string& body) {
        WriteFile(dir_ / name, "{ \"plugin\": \"" HX_PLUGIN_PATH "\",\n" + body + "}\n");
        return name;
    }

    std::vector<float> Raw(const std::string& file) {
        std::string bytes = ReadFile(dir_ / file);
        std::vector<float> values(bytes.size() / 4);
        std::memcpy(values.data(), bytes.data(), values.size() * 4);
        return values;
    }

    fs::path dir_;
};

// Width, height, bit depth and colour type from a PNG's header, and its
// 16-bit gray samples when it has them.
struct Png {
    uint32_t width = 0, height = 0;
    int depth = 0, colour = -1;
    std::vector<uint16_t> gray;
};

bool DecodePng(std::FILE* file, Png& png) {
    png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(read);
    if (setjmp(png_jmpbuf(read))) {
        png_destroy_read_struct(&read, &info, nullptr);
        return false;
    }
    png_init_io(read, file);
    png_read_info(read, info);
    png.width = png_get_image_width(read, info);
    png.height = png_get_image_height(read, info);
    png.depth = png_get_bit_depth(read, info);
    png.colour = png_get_color_type(read, info);
    std::vector<unsigned char> row(png_get_rowbytes(read, info));
    for (uint32_t y = 0; y < png.height; ++y) {
        png_read_row(read, row.data(), nullptr);
        if (png.depth == 16 && png.colour == PNG_COLOR_TYPE_GRAY)
            for (uint32_t x = 0; x < png.width; ++x)
                png.gray.push_back(static_cast<uint16_t>(row[2 * x] << 8 | row[2 * x + 1]));
    }
    png_destroy_read_struct(&read, &info, nullptr);
    return true;
}

Png ReadPng(const fs::path& path) {
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (!file) return Png{};
    Png png;
    bool ok = DecodePng(file, png);
    std::fclose(file);
    return ok ? png : Png{};
}

const char* kChain = R"(
  "world": { "extent": [0, 0, 30, 15], "resolution": 16 },
  "devices": [
    { "name": "noise", "tag": "EXSG", "parameters": { "Roughness": 1.0 } },
    { "name": "invert", "tag": "EXIV" },
    { "name": "out", "tag": "EXSO" }
  ],
  "connections": [ { "from": "noise", "to": "invert" }, { "from": "invert", "to": "out" } ]
)";

// Rings in a world of 11 x 11 samples one unit apart, so that sample
// (row r, column c) lies at world (c, r).
const char* kMovedRings = R"(
  "world": { "extent": [0, 0, 10, 10], "resolution": 11 },
  "devices": [
    { "name": "pt", "tag": "HXPT", "parameters": { "X": 3, "Y": 7 } },
    { "name": "gap", "tag": "HXCN", "parameters": { "Value": 0.5 } },
    { "name": "rings", "tag": "EXSW" },
    { "name": "out", "tag": "EXSO" }
  ],
  "connections": [
    { "from": "pt", "to": "rings.Coordinate Input" },
    { "from": "gap", "to": "rings.Spacing" },
    { "from": "rings", "to": "out" }
  ]
)";

}  // namespace

TEST_F(Cli, ListShowsTheCatalogueWithPortsAndParameters) {
    Result r = Run("list '" HX_PLUGIN_PATH "'");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* text : {"EXIV", "Inverter", "EXSG", "Simple Noise Generator", "EXSO", "EXSW",
                             "Roughness", "Spacing", "number 0.1 .. 10", "\"Simple\"", "\"Blank\"",
                             "Mask Input", "Coordinate Input", "HXCN", "HXPT"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
}

TEST_F(Cli, RunWritesThePicturesOfEachOutputFromAFullBuild) {
    Result r = Run("run " + Graph("chain.json", kChain) + " --out pics");
    ASSERT_EQ(r.status, 0) << r.err;

    // 30 x 15 world at resolution 16: 16 x 8 samples.
    Png gray = ReadPng(dir_ / "pics/out-height16.png");
    EXPECT_EQ(gray.width, 16u);
    EXPECT_EQ(gray.height, 8u);
    EXPECT_EQ(gray.depth, 16);
    EXPECT_EQ(gray.colour, PNG_COLOR_TYPE_GRAY);
    Png relief = ReadPng(dir_ / "pics/out-relief.png");
    EXPECT_EQ(relief.width, 16u);
    EXPECT_EQ(relief.height, 8u);
    EXPECT_EQ(relief.colour, PNG_COLOR_TYPE_RGB);

    // The noise's first draws after seeding are 6852, 3585 and 21916; the
    // inverter turns h into 1 - h.
    std::vector<float> raw = Raw("pics/out-height.f32");
    ASSERT_EQ(raw.size(), 16u * 8u);
    const float draws[] = {6852.0f, 3585.0f, 21916.0f};
    for (int i = 0; i < 3; ++i) {
        float expected = 1.0f - draws[i] * 1.0f / 65535.0f;
        EXPECT_EQ(raw[i], expected) << i;
        EXPECT_EQ(gray.gray[i], static_cast<uint16_t>(expected * 65535.0f + 0.5f)) << i;
    }
    EXPECT_NE(r.out.find("pics/out-relief.png"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Pictures written in"), std::string::npos) << r.out;
    // Standard error is not a terminal here: plain lines, one per device.
    EXPECT_NE(r.err.find("[3/3] out (Simple Output): built"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);

    // --quiet: nothing on standard error.
    r = Run("run chain.json --out pics -q");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, PreviewAndThirdModeRunsWriteNoPictures) {
    Graph("chain.json", kChain);
    for (const char* mode : {"preview", "third"}) {
        Result r = Run(std::string("run chain.json --out pics --mode ") + mode);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("writes no pictures"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dir_ / "pics")) << mode;
    }
}

TEST_F(Cli, PointAndConstantDriveTheRings) {
    Result r = Run("run " + Graph("rings.json", kMovedRings) + " --out pics");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<float> raw = Raw("pics/out-height.f32");
    ASSERT_EQ(raw.size(), 121u);
    // The point device was built in preview first, so the rings centre on
    // (3, 7) rather than on their own reference point (0.5, 0.5).
    EXPECT_NE(r.err.find("(Point), preview: built"), std::string::npos) << r.err;
    EXPECT_EQ(raw[7 * 11 + 3], 1.0f);
    // The constant 0.5 sets Spacing to the middle of 0.1 .. 10.
    float spacing = 0.1f + (10.0f - 0.1f) * 0.5f;
    float d = 1.0f;  // sample (7, 4) is one unit from the centre
    EXPECT_NEAR(raw[7 * 11 + 4], std::cos(d * 3.14159f * spacing) * 0.5f + 0.5f, 1e-5f);
}

TEST_F(Cli, OpenRestoresAProjectWithoutComputingAgain) {
    Graph("rings.json", kMovedRings);
    Result r = Run("save rings.json saved.hxp --out first");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(dir_ / "saved.hxp"));

    // Straight from the saved results: no device is built at all.
    r = Run("open saved.hxp --out again");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("built"), std::string::npos) << r.err;
    for (const char* file : {"out-height16.png", "out-height.f32", "out-relief.png"})
        EXPECT_EQ(ReadFile(dir_ / "again" / file), ReadFile(dir_ / "first" / file)) << file;

    // With a build: every restored device answers that it is built; only the
    // output files its input again.
    r = Run("open saved.hxp --out rebuilt --build");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("1 device(s) computed, 3 already built"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("rings (Simple World Effect): already built"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir_ / "rebuilt/out-height.f32"), ReadFile(dir_ / "first/out-height.f32"));
}

TEST_F(Cli, BudgetOfOnePlanePagesAndGivesTheSamePictures) {
    std::string graph = "masked.json";
    WriteFile(dir_ / graph, ReadFile(fs::path(HX_SOURCE_DIR) / "examples/masked-noise.json"));
    Result plain = Run("run " + graph + " --plugin '" HX_PLUGIN_PATH "' --out plain");
    ASSERT_EQ(plain.status, 0) << plain.err;
    Result paged = Run("run " + graph + " --plugin '" HX_PLUGIN_PATH
                       "' --out paged --memory-budget 1plane --paging-folder pages");
    ASSERT_EQ(paged.status, 0) << paged.err;
    size_t at = paged.out.find("MiB): ");
    long long written = -1, deleted = -1;
    ASSERT_NE(at, std::string::npos) << paged.out;
    ASSERT_EQ(std::sscanf(paged.out.c_str() + at, "MiB): %lld page file(s) written, %lld read back and deleted",
                          &written, &deleted), 2)
        << paged.out;
    EXPECT_GT(written, 0);
    EXPECT_GT(deleted, 0);
    for (const char* file : {"terrain-height16.png", "terrain-height.f32", "terrain-relief.png"})
        EXPECT_EQ(ReadFile(dir_ / "paged" / file), ReadFile(dir_ / "plain" / file)) << file;
}

TEST_F(Cli, BadInputIsRefusedNamingThePlaceAndWritesNothing) {
    WriteFile(dir_ / "not-a-plugin.so", "text");
    WriteFile(dir_ / "junk.hxp", "HXPF\x02garbage");
    struct Case {
        const char* name;
        std::string args;
        std::string body;  // graph file body; empty: no graph file
        const char* message;
    } cases[] = {
        {"malformed JSON", "run g.json", "\"devices\": [ {\"name\": \"a\" ", "g.json:"},
        {"unknown tag", "run g.json", R"("devices": [{"name": "a", "tag": "EXQQ"}])",
         "g.json: device \"a\": unknown tag \"EXQQ\""},
        {"unknown device", "run g.json",
         R"("devices": [{"name": "a", "tag": "EXSG"}], "connections": [{"from": "a", "to": "b"}])",
         "no device named \"b\""},
        {"unknown port", "run g.json",
         R"("devices": [{"name": "a", "tag": "EXSG"}, {"name": "b", "tag": "EXIV"}],
            "connections": [{"from": "a", "to": "b.Side Input"}])",
         "\"b\" (Inverter): it has no input or parameter \"Side Input\""},
        {"unknown parameter", "run g.json",
         R"("devices": [{"name": "a", "tag": "EXSG", "parameters": {"Roughnes": 1}}])",
         "device \"a\" (Simple Noise Generator): unknown parameter \"Roughnes\""},
        {"value out of range", "run g.json",
         R"("devices": [{"name": "a", "tag": "EXSW", "parameters": {"Spacing": 20}}])",
         "parameter \"Spacing\": expected a number from 0.1 to 10"},
        {"cycle", "run g.json",
         R"("devices": [{"name": "a", "tag": "EXIV"}, {"name": "b", "tag": "EXIV"}],
            "connections": [{"from": "a", "to": "b"}, {"from": "b", "to": "a"}])",
         "cycle: a -> b -> a"},
        {"type mismatch", "run g.json",
         R"("devices": [{"name": "a", "tag": "EXSG"}, {"name": "b", "tag": "EXSW"}],
            "connections": [{"from": "a", "to": "b.Spacing"}])",
         "type mismatch: a.Primary Output gives heightfields but b.Spacing takes values"},
        {"input fed twice", "run g.json",
         R"("devices": [{"name": "a", "tag": "EXSG"}, {"name": "b", "tag": "EXSG"}, {"name": "c", "tag": "EXIV"}],
            "connections": [{"from": "a", "to": "c"}, {"from": "b", "to": "c"}])",
         "c.Primary Input is already fed by a"},
        {"an output with nothing to write", "run g.json",
         R"("devices": [{"name": "a", "tag": "EXSW"}, {"name": "o", "tag": "EXSO"}, {"name": "p", "tag": "EXSO"}],
            "connections": [{"from": "a", "to": "o"}])",
         "device \"p\" (Simple Output): nothing to write"},
        {"missing graph", "run none.json", "", "none.json: cannot open the graph file"},
        {"missing plug-in", "run g.json --plugin nowhere.so", R"("devices": [])", "nowhere.so"},
        {"unloadable plug-in", "run g.json --plugin not-a-plugin.so", R"("devices": [])",
         "not-a-plugin.so' is not a loadable library"},
        {"missing project", "open none.hxp", "", "none.hxp: cannot open the project file"},
        {"damaged project", "open junk.hxp", "", "junk.hxp: the project file is cut short"},
        {"unknown option", "run g.json --colour", R"("devices": [])", "unknown option --colour"},
        {"folder as graph", "run folder", "", "folder: is a folder, not a graph file"},
        {"folder as project", "open folder", "", "folder: is a folder, not a project file"},
        {"folder as plug-in", "run g.json --plugin folder", R"("devices": [])", "folder' is a folder"},
        {"option of another command", "open junk.hxp --save again.hxp", "",
         "--save applies to run only"},
    };
    fs::create_directory(dir_ / "folder");
    for (const Case& c : cases) {
        if (!c.body.empty()) Graph("g.json", c.body);
        Result r = Run(c.args + " --out pics");
        EXPECT_NE(r.status, 0) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "pics")) << c.name;
        fs::remove(dir_ / "g.json");
    }
    EXPECT_FALSE(fs::exists(dir_ / "again.hxp"));
    // list lists the plug-in given with --plugin, not the one it finds itself.
    Result listed = Run("list --plugin not-a-plugin.so");
    EXPECT_NE(listed.status, 0);
    EXPECT_NE(listed.err.find("not-a-plugin.so' is not a loadable library"), std::string::npos) << listed.err;
    // A project that cannot be written leaves no file behind.
    Graph("g.json", kChain);
    Result r = Run("save g.json no/such/folder/p.hxp --no-pictures");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("no/such/folder/p.hxp"), std::string::npos) << r.err;
}

