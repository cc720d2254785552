// Runs the hxhost program in a fresh test folder and reads what it wrote:
// the fixture of the command-line tests (POSIX and Windows).
#pragma once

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

#include "tests/support/Files.h"

namespace hxtest {

namespace fs = std::filesystem;

// Each test gets its own folder. Run starts the host program there with its output and error text
// sent to two files, reads both back into a Result and deletes them. Graph writes an input file
// into the same folder and returns its bare name, which works in Run's arguments because the
// program runs in that folder. Files the program leaves behind have to be read, with Raw or
// ReadPng, before TearDown removes the folder. On Windows, Words and Quote do the splitting and
// quoting that the shell does on POSIX.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Binary mode keeps line feeds as they are on Windows. The stream is a temporary, so the file is
// flushed and closed by the time the function returns.
inline void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(_WIN32)
        dir_ = host::platform::MakeTempFolder("hx_cli");
#else
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and
        // not a pointer to a literal.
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
        // The redirections belong to the command after &&, so their relative names are opened only
        // once cd has moved into the test folder. `args` goes in unquoted for the shell to split.
        std::string command = "cd '" + dir_.string() + "' && '" HX_HOST_PROGRAM "' " + args +
                              " >stdout.txt 2>stderr.txt </dev/null";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        pid_t child = 0;
        int raw = -1;
        if (::posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
            ::waitpid(child, &raw, 0);
        // raw is still -1 when the spawn failed. A shell that itself dies by a signal also gives
        // -1, but one that outlives a killed program reports an ordinary exit code above 128.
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
        // inWord is kept apart from the text of the word so that '' still yields an empty
        // argument, while a run of blanks yields none. For example, run 'a b' c'd' gives the three
        // words run, a b and cd.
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
        // Backslashes are counted and held back until the next character is known, because they
        // need escaping only in front of a double quote.
        std::string out = "\"";
        size_t slashes = 0;
        for (char c : word) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            // Two backslashes before a double quote become five, which read back as two
            // backslashes and a literal quote. Before any other character the two stay two.
            out.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
            slashes = 0;
            out += c;
        }
        // Trailing backslashes stand before the closing quote, so they are doubled; otherwise the
        // last one would escape it and the argument would run on.
        out.append(2 * slashes, '\\');
        return out + "\"";
    }
    static std::string WithoutCrLf(std::string text) {
        std::string out;
        // Only a CR directly before an LF is dropped: a lone CR stays, and CR CR LF becomes CR LF.
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
        return out;
    }
    // The program in the test folder, its output in files, input empty;
    // returns the exit code, -1 when it did not start.
    int RunWindows(const std::string& args) {
        std::string line = Quote(HX_HOST_PROGRAM);
        for (const std::string& word : Words(args)) line += " " + Quote(word);
        // The handles must be inheritable, and CreateProcessA must be told to inherit, or the
        // child could not use them as its standard streams.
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
            // Without the wait, the exit code could be read as STILL_ACTIVE and the output files
            // could be read half written.
            WaitForSingleObject(process.hProcess, INFINITE);
            DWORD code = 0;
            if (GetExitCodeProcess(process.hProcess, &code)) status = static_cast<int>(code);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        // This runs whether or not the process started. The files were opened without delete
        // sharing, so Run could not remove them while these handles were open.
        for (HANDLE h : {in, out, err})
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        return status;
    }
#endif

    // Writes a graph file naming the built plug-in.
    std::string Graph(const std::string& name, const std::string& body) {
        // The body follows the comma inside the outer braces, so it supplies the remaining members
        // without braces of its own.
        WriteFile(dir_ / name, "{ \"plugin\": \"" HX_PLUGIN_PATH "\",\n" + body + "}\n");
        return name;
    }

    // The file is taken as bare 4-byte floats in the machine's byte order. The division drops an
    // incomplete last value, so 10 bytes give two floats, and an unreadable file gives an empty
    // vector.
    std::vector<float> Raw(const std::string& file) {
        std::string bytes = ReadFile(dir_ / file);
        std::vector<float> values(bytes.size() / 4);
        std::memcpy(values.data(), bytes.data(), values.size() * 4);
        return values;
    }

    fs::path dir_;
};

// Width, height, bit depth and colour type from a PNG's header, its 16-bit
// gray samples when it has them, and every row's bytes.
struct Png {
    uint32_t width = 0, height = 0;
    // Gray is colour type 0 in PNG, so -1 keeps an image that was not decoded apart from a gray
    // one.
    int depth = 0, colour = -1;
    std::vector<uint16_t> gray;
    std::vector<std::vector<unsigned char>> rows;
};

inline bool DecodePng(std::FILE* file, Png& png) {
    png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(read);
    // With no error handler given, libpng reports a failure by jumping back here. Png may be
    // partly filled by then, which is why ReadPng discards it on false.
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
        png.rows.push_back(row);
        // PNG stores 16-bit samples high byte first, so the bytes 0x12 0x34 become 0x1234 on any
        // machine.
        if (png.depth == 16 && png.colour == PNG_COLOR_TYPE_GRAY)
            for (uint32_t x = 0; x < png.width; ++x)
                png.gray.push_back(static_cast<uint16_t>(row[2 * x] << 8 | row[2 * x + 1]));
    }
    png_destroy_read_struct(&read, &info, nullptr);
    return true;
}

// A file that cannot be opened and one that cannot be decoded both give a default Png, with width
// 0 and no rows.
inline Png ReadPng(const fs::path& path) {
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (!file) return Png{};
    Png png;
    bool ok = DecodePng(file, png);
    std::fclose(file);
    return ok ? png : Png{};
}

}  // namespace hxtest
