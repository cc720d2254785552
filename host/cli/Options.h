// Command-line options of hxhost and their parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/output/Relief.h"

namespace host::cli {

// A memory budget: bytes, or a number of sample planes of the graph's world
// (one plane = width * height float samples).
struct Budget {
    double amount = 0.0;
    bool planes = false;
    // Bytes for a world of width x height samples.
    uint64_t Bytes(int32_t width, int32_t height) const;
    std::string Text() const;
};

struct Options {
    std::string command;
    std::vector<std::string> arguments;  // positional, after the command
    std::vector<std::string> given;      // the options given, by their long names
    std::string outFolder;               // --out
    std::vector<std::string> plugins;    // --plugin, each time it is given
    std::string saveProject;             // --save
    std::string pagingFolder;            // --paging-folder
    std::optional<int32_t> mode;         // --mode
    std::optional<Budget> budget;        // --memory-budget
    std::optional<int32_t> threads;      // --threads (0: every core)
    bool quiet = false;                  // --quiet
    bool build = false;                  // --build (open)
    bool noPictures = false;             // --no-pictures
    unsigned formats = 0;                // --formats (FormatBits); 0: every format the build has
    host::output::ReliefOptions relief;   // --relief, --azimuth, --altitude, --exaggeration, --relief-range
    std::string summary;                 // --summary FILE ("-": standard output)
    std::string json;                    // --json FILE (list; "-": standard output)
    // Tiled builds: --tiles COLUMNS,ROWS (run, tiles), --tile COLUMN,ROW
    // (run), --join FOLDER (tiles), --accept-seams (tiles), --accept-rounding
    // (run, tiles).
    std::optional<std::pair<int32_t, int32_t>> tiles;
    std::optional<std::pair<int32_t, int32_t>> tile;
    std::string join;
    bool acceptSeams = false;
    bool acceptRounding = false;
};

// Parses argv; false with a message for unknown options or bad values.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);
// False with a message naming the first option given that the command does
// not take (and the commands that do take it).
bool CheckOptionsApply(const Options& options, std::string& error);
// Parses "64M", "1.5G", "4096", "1plane", "2 planes".
bool ParseBudget(const std::string& text, Budget& budget);

const char* UsageText();

}  // namespace host::cli
