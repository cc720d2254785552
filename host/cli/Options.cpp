/*
 * Turns the command line into an Options value, with a message for input it refuses. ParseOptions
 * walks argv once, fills the matching fields and notes each option's long name in options.given;
 * CheckOptionsApply holds that list against a table of commands, so it has to run after a
 * successful parse. ParseBudget and ParseNumber read numeric text strictly and write their result
 * only when they accept it. A budget stays in its own unit, bytes or planes, until Budget::Bytes
 * is told the size of the world. Failures come back as false plus a message; nothing is printed
 * here.
 */
#include "host/cli/Options.h"

#include "host/graph/Tiles.h"
#include "host/output/Formats.h"
#include "host/runtime/BuildModes.h"
#include "kit/BuildMode.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host::cli {

// A planes budget is amount * width * height * 4, at four bytes to a float sample: 1 plane of a
// 1025 x 1025 world is 4202500 bytes. A byte budget ignores both sizes. The product is formed in
// double, since width * height in int32_t would overflow for large worlds.
uint64_t Budget::Bytes(int32_t width, int32_t height) const {
    double bytes = planes ? amount * static_cast<double>(width) * static_cast<double>(height) * 4.0 : amount;
    // The cast cuts a fraction towards zero. Zero and negative amounts give 0 before it, because
    // converting a negative double to an unsigned type is undefined.
    return bytes <= 0.0 ? 0 : static_cast<uint64_t>(bytes);
}

// Byte budgets switch to MiB from 1048576 up and use no other unit: 64M reads "64.0 MiB", 1G
// "1024.0 MiB" and 512k "524288 bytes". ParseBudget does not take all of these back, as it knows
// no unit "bytes".
std::string Budget::Text() const {
    char buffer[64];
    if (planes)
        std::snprintf(buffer, sizeof buffer, "%g plane%s", amount, amount == 1.0 ? "" : "s");
    else if (amount >= 1024.0 * 1024.0)
        std::snprintf(buffer, sizeof buffer, "%.1f MiB", amount / (1024.0 * 1024.0));
    else
        std::snprintf(buffer, sizeof buffer, "%.0f bytes", amount);
    return buffer;
}

// strtod reads the number and whatever follows is the unit, in either case: "1.5G" leaves "G" and
// gives 1.5 * 1073741824 = 1610612736 bytes. Units are powers of 1024, kb and kib alike. The work
// is done in a local copy, so budget keeps its old value on failure.
bool ParseBudget(const std::string& text, Budget& budget) {
    const char* begin = text.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    // No digits read, as with empty text, leaves end at begin. strtod also understands "inf" and
    // "nan" and returns infinity for numbers too large, which isfinite turns away. Zero is
    // accepted.
    if (end == begin || !std::isfinite(value) || value < 0.0) return false;
    std::string unit(end);
    // Removes the space in "2 planes". With nothing or only spaces after the number,
    // find_first_not_of gives npos and the whole string is erased, leaving the empty unit that
    // stands for bytes.
    unit.erase(0, unit.find_first_not_of(' '));
    for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Budget parsed;
    parsed.amount = value;
    if (unit == "plane" || unit == "planes") {
        parsed.planes = true;
    } else if (unit.empty() || unit == "b") {
    } else if (unit == "k" || unit == "kb" || unit == "kib") {
        parsed.amount *= 1024.0;
    } else if (unit == "m" || unit == "mb" || unit == "mib") {
        parsed.amount *= 1024.0 * 1024.0;
    } else if (unit == "g" || unit == "gb" || unit == "gib") {
        parsed.amount *= 1024.0 * 1024.0 * 1024.0;
    } else {
        return false;
    }
    // Tested after the unit is applied, so that a byte count stays well within uint64_t (about
    // 1.8e19) when Bytes converts it.
    if (parsed.amount > 1.0e18) return false;
    budget = parsed;
    return true;
}

namespace {

// The commands that take each option; every other command refuses it.
struct Applies {
    const char* option;
    const char* commands;
};
// Options stand here by the long names that ParseOptions records, and commands are separated by
// single spaces, which the search and the message in CheckOptionsApply rely on. An option without
// a row, such as --threads, passes for every command.
constexpr Applies kApplies[] = {
    {"--out", "run save open tiles"},
    {"--plugin", "list run save open tiles show"},
    {"--mode", "run save"},
    {"--memory-budget", "run save open"},
    {"--paging-folder", "run save open"},
    {"--save", "run"},
    {"--build", "open"},
    {"--no-pictures", "run save open"},
    {"--quiet", "run save open"},
    {"--formats", "run save open tiles"},
    {"--relief", "run save open"},
    {"--azimuth", "run save open"},
    {"--altitude", "run save open"},
    {"--exaggeration", "run save open"},
    {"--relief-range", "run save open"},
    {"--summary", "run save open"},
    {"--json", "list show"},
    {"--tiles", "run tiles"},
    {"--tile", "run"},
    {"--join", "tiles"},
    {"--accept-seams", "tiles"},
    {"--accept-rounding", "run tiles"},
};

// A number in [low, high]; false with a message otherwise.
bool ParseNumber(const std::string& option, const std::string& text, double low, double high, bool openLow,
                 float& value, std::string& error) {
    const char* begin = text.c_str();
    char* end = nullptr;
    double number = std::strtod(begin, &end);
    // The whole text has to be the number, so "45deg" fails on *end. Empty text ends at '\0' too,
    // and only end != begin refuses it. openLow shuts out the low end itself: altitude 0 is
    // refused where azimuth 0 is taken.
    bool ok = end != begin && *end == '\0' && std::isfinite(number) && number <= high &&
              (openLow ? number > low : number >= low);
    if (!ok) {
        char range[96];
        if (openLow)
            std::snprintf(range, sizeof range, "a number above %g and at most %g", low, high);
        else
            std::snprintf(range, sizeof range, "a number from %g to %g", low, high);
        error = option + ": \"" + text + "\" is not " + range;
        return false;
    }
    value = static_cast<float>(number);
    return true;
}

}  // namespace

// Takes the options in the order given and stops at the first whose row lacks the command. The
// padding makes only whole words match: " tiles " is found in " run tiles ", while a command
// "tile" would not be.
bool CheckOptionsApply(const Options& options, std::string& error) {
    const std::string padded = " " + options.command + " ";
    for (const std::string& option : options.given)
        for (const Applies& a : kApplies) {
            if (option != a.option) continue;
            if ((" " + std::string(a.commands) + " ").find(padded) != std::string::npos) break;
            // "run save open" -> "run, save and open"
            std::string takers = a.commands;
            // In "run save open" the last space is at 8, and replacing it gives "run save and
            // open". The loop turns the space at 3 into ", " and searches on two characters
            // further, past the space it has just written; the next one is at 9, not below 8, so
            // the "and" stays untouched. With a single command last is npos, find returns npos as
            // well, and the name is left as it is.
            size_t last = takers.rfind(' ');
            if (last != std::string::npos) takers.replace(last, 1, " and ");
            for (size_t space = takers.find(' '); space < last; space = takers.find(' ', space + 2))
                takers.replace(space, 1, ", ");
            error = option + " does not apply to " + options.command + " (only to " + takers + ")";
            return false;
        }
    return true;
}

// The command is taken from argv[1] without a check that it exists. Options and positional
// arguments may be mixed after it. A second --out replaces the first, whereas --plugin collects
// its values. On failure options may already be partly filled.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    if (argc < 2) {
        error = "no command given";
        return false;
    }
    options.command = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Only the first '=' splits: --out=a=b has the value "a=b", and --out= has an empty value
        // that still counts as given. A bare "--", or a single-dash word other than -o and -q,
        // becomes a positional argument.
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        } else if (arg == "-o" || arg == "-q") {
            // The long name is used from here on, so options.given and the table agree on one
            // spelling.
            arg = arg == "-o" ? "--out" : "--quiet";
        } else {
            options.arguments.push_back(arg);
            continue;
        }
        // Takes the value after '=' or else the next argument, whatever it looks like, so "-"
        // works as a value. The ++i moves the outer loop past it, which is why i is captured by
        // reference.
        auto take = [&](const char* what) -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) {
                error = arg + " needs " + what;
                return false;
            }
            value = argv[++i];
            return true;
        };
        // The alias is resolved before the name is recorded, because the table has a row for
        // --memory-budget only and --budget would otherwise pass for every command.
        if (arg == "--budget") arg = "--memory-budget";
        options.given.push_back(arg);
        // A switch does not look at the next argument: --quiet=1 is refused, while in "--quiet 1"
        // the 1 becomes a positional argument.
        auto flag = [&]() -> bool {
            if (hasValue) {
                error = arg + " takes no value";
                return false;
            }
            return true;
        };
        if (arg == "--out") {
            if (!take("a folder")) return false;
            options.outFolder = value;
        } else if (arg == "--plugin") {
            if (!take("a plug-in file")) return false;
            options.plugins.push_back(value);
        } else if (arg == "--save") {
            if (!take("a project file")) return false;
            options.saveProject = value;
        } else if (arg == "--paging-folder") {
            if (!take("a folder")) return false;
            options.pagingFolder = value;
        } else if (arg == "--mode") {
            if (!take("full, preview or third")) return false;
            // A mode by name or by its number (0, 1, 2).
            int32_t mode = ModeFull;
            // A single character is tried as a digit first, so "2" gives mode 2; anything not
            // accepted that way goes to ParseModeName. options.mode is set only after one of the
            // two has succeeded.
            if (value.size() == 1 && hxkit::ValidMode(value[0] - '0')) {
                mode = value[0] - '0';
            } else if (!host::runtime::ParseModeName(value, mode)) {
                error = "--mode: unknown build mode \"" + value + "\" (full, preview or third)";
                return false;
            }
            options.mode = mode;
        } else if (arg == "--memory-budget" || arg == "--budget") {
            if (!take("a size such as 64M or 1plane")) return false;
            Budget budget;
            if (!ParseBudget(value, budget)) {
                error = arg + ": \"" + value + "\" is not a size (examples: 64M, 1.5G, 1plane, 3planes)";
                return false;
            }
            options.budget = budget;
        } else if (arg == "--threads") {
            if (!take("a number of threads")) return false;
            char* end = nullptr;
            // strtol stops at the first character it cannot use, so "8x" is caught by *end, but
            // empty text needs its own test because *end is '\0' there too. Signs are refused,
            // even in "+4". A number too large for long comes back as LONG_MAX and falls to the
            // limit of 256.
            const long count = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || value[0] == '-' || value[0] == '+' || count > 256) {
                error = "--threads: \"" + value + "\" is not a number of threads from 0 to 256";
                return false;
            }
            options.threads = static_cast<int32_t>(count);
        } else if (arg == "--quiet") {
            if (!flag()) return false;
            options.quiet = true;
        } else if (arg == "--build") {
            if (!flag()) return false;
            options.build = true;
        } else if (arg == "--no-pictures") {
            if (!flag()) return false;
            options.noPictures = true;
        } else if (arg == "--formats") {
            if (!take("a list such as height16,geotiff") ||
                !host::output::ParseFormats(value, options.formats, error))
                return false;
        } else if (arg == "--relief") {
            if (!take("grey or colour")) return false;
            if (value == "grey" || value == "gray") options.relief.grey = true;
            else if (value == "colour" || value == "color") options.relief.grey = false;
            else {
                error = "--relief: \"" + value + "\" is neither grey nor colour";
                return false;
            }
        } else if (arg == "--relief-range") {
            if (!take("map or absolute")) return false;
            if (value == "absolute") options.relief.absoluteRange = true;
            else if (value == "map") options.relief.absoluteRange = false;
            else {
                error = "--relief-range: \"" + value + "\" is neither map nor absolute";
                return false;
            }
        } else if (arg == "--azimuth") {
            if (!take("degrees") || !ParseNumber(arg, value, 0.0, 360.0, false, options.relief.azimuth, error))
                return false;
        } else if (arg == "--altitude") {
            if (!take("degrees") || !ParseNumber(arg, value, 0.0, 90.0, true, options.relief.altitude, error))
                return false;
        } else if (arg == "--exaggeration") {
            if (!take("a factor") ||
                !ParseNumber(arg, value, 0.0, 1.0e6, true, options.relief.exaggeration, error))
                return false;
        } else if (arg == "--summary") {
            if (!take("a file (- for standard output)")) return false;
            options.summary = value;
        } else if (arg == "--json") {
            if (!take("a file (- for standard output)")) return false;
            options.json = value;
        } else if (arg == "--tiles" || arg == "--tile") {
            // The two options share a reader and differ in the smallest number allowed: 1 for a
            // count of columns and rows, 0 for a position. So 2,0 suits --tile but not --tiles.
            // The assignment at the end goes straight into the chosen field, as a conditional
            // between two fields of one type is an lvalue.
            const bool grid = arg == "--tiles";
            if (!take(grid ? "COLUMNS,ROWS" : "COLUMN,ROW")) return false;
            std::pair<int32_t, int32_t> pair;
            if (!host::graph::ParsePair(value, grid ? 1 : 0, pair.first, pair.second)) {
                error = arg + ": \"" + value + "\" is not " +
                        (grid ? "COLUMNS,ROWS (two whole numbers from 1, such as 4,4)"
                              : "COLUMN,ROW (two whole numbers from 0, such as 2,0)");
                return false;
            }
            (grid ? options.tiles : options.tile) = pair;
        } else if (arg == "--join") {
            if (!take("the folder of a tile plan")) return false;
            options.join = value;
        } else if (arg == "--accept-seams") {
            if (!flag()) return false;
            options.acceptSeams = true;
        } else if (arg == "--accept-rounding") {
            if (!flag()) return false;
            options.acceptRounding = true;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

// Adjacent strings join into one literal, so the pointer stays valid for the whole run and must
// not be freed. The commands in brackets repeat kApplies by hand: a change to that table or a new
// branch in ParseOptions needs the matching change here.
const char* UsageText() {
    return "usage:\n"
           "  hxhost list [PLUGIN] [--json FILE|-]\n"
           "                                device types of a plug-in: ports, parameters, ranges\n"
           "  hxhost run GRAPH [options]    builds a JSON graph and writes its pictures\n"
           "  hxhost save GRAPH PROJECT [options]\n"
           "                                builds a graph (full mode) and saves it with its\n"
           "                                results (pictures too when --out is given)\n"
           "  hxhost open PROJECT [options] restores a saved project and writes its pictures\n"
           "                                without computing anything again\n"
           "  hxhost show PROJECT [--json FILE|-]\n"
           "                                every device a project restores: its label,\n"
           "                                switches and parameter values\n"
           "  hxhost validate PLUGIN [options of validate]\n"
           "                                checks a plug-in, each check in a process of its\n"
           "                                own; hxhost validate --help lists its options and\n"
           "                                checks\n"
           "  hxhost tiles GRAPH --tiles COLUMNS,ROWS --out FOLDER [options]\n"
           "                                plans a world built in tiles: the job list, a Slurm\n"
           "                                job array and the command that joins the tiles\n"
           "  hxhost tiles --join FOLDER    joins a plan's tiles into GDAL virtual rasters\n"
           "  hxhost new-plugin FOLDER --name NAME [--device KIND[:TAG[:TITLE]]]...\n"
           "                                writes a plug-in project that builds on the\n"
           "                                installed kit, with a device of each KIND\n"
           "                                (filter, generator, output; default: one\n"
           "                                filter), its test and a graph that runs it\n"
           "  hxhost --version              the program's version, build and file formats\n"
           "\n"
           "options (each taken only by the commands named):\n"
           "  -o, --out FOLDER        (run, save, open, tiles) where pictures go (tiles:\n"
           "                          the plan and the tiles; default: GRAPH-NAME-pictures)\n"
           "  --plugin FILE           (list, run, save, open, tiles, show) use this plug-in\n"
           "                          instead of the ones the graph or project names or list\n"
           "                          finds; given again (not list), use these together\n"
           "  --mode full|preview|third   (run, save) build mode (pictures come from full\n"
           "                          builds; save builds in full mode)\n"
           "  --memory-budget SIZE    (run, save, open) keep sample memory under SIZE (64M,\n"
           "                          1G, 1plane, ...) by paging results out to disk\n"
           "  --paging-folder FOLDER  (run, save, open) where paged-out results go\n"
           "                          (default: a fresh folder)\n"
           "  --save PROJECT          (run) also save the built graph as a project\n"
           "  --build                 (open) run a full build first; restored devices answer\n"
           "                          that they are already built\n"
           "  --no-pictures           (run, save, open) write no pictures\n"
           "  --formats LIST          (run, save, open, tiles) files to write, comma-separated:\n"
           "                          height16, geotiff, raw, relief or all (default: all\n"
           "                          this build can write)\n"
           "  --relief grey|colour    (run, save, open) plain grey hillshade or colour ramp\n"
           "                          with shading (default: colour)\n"
           "  --azimuth DEGREES       (run, save, open) where the light comes from, clockwise\n"
           "                          from north (default: 315, the north-west)\n"
           "  --altitude DEGREES      (run, save, open) light above the horizon (default: 45)\n"
           "  --exaggeration FACTOR   (run, save, open) vertical exaggeration of the relief\n"
           "                          over the world's heightScale (default: 1)\n"
           "  --relief-range map|absolute   (run, save, open) colours over each map's own\n"
           "                          height range or over 0..1 (default: map)\n"
           "  --summary FILE|-        (run, save, open) the result as JSON: devices built,\n"
           "                          times, files with sizes and height ranges, paging\n"
           "  --json FILE|-           (list, show) the catalogue, or the project's devices, as\n"
           "                          JSON\n"
           "  --tiles COLUMNS,ROWS    (run, tiles) cut the world into tiles that share their\n"
           "                          edge samples; each side 2^k + 1 samples, each tile too\n"
           "  --tile COLUMN,ROW       (run) build only this tile (column 0 the west, row 0\n"
           "                          the north); its files are named NAME-tile-C-R-...\n"
           "  --join FOLDER           (tiles) check the tiles of a plan and write the mosaic\n"
           "  --accept-seams          (tiles) plan a graph whose devices are not all\n"
           "                          tile-coherent (its tiles will not join exactly)\n"
           "  --accept-rounding       (run, tiles) allow sides that are not 2^k + 1 samples\n"
           "                          (tiles then agree only within the rounding of world\n"
           "                          coordinates)\n"
           "  --threads N             threads for the devices and for writing files\n"
           "                          (default: one per core; 1: none besides the main one;\n"
           "                          0: one per core); sets HX_THREADS for the plug-in\n"
           "  -q, --quiet             (run, save, open) no progress on standard error\n"
           "\n"
           "Each output device's full-build result is written north-up (first row: the\n"
           "largest y) as NAME-height16.png (16-bit grey, heights 0..1 to 0..65535) with\n"
           "its world file NAME-height16.pgw, NAME-height.tif (32-bit float GeoTIFF,\n"
           "metres), NAME-height.f32 (raw little-endian float32, metres) with its ENVI\n"
           "header NAME-height.hdr, and NAME-relief.png (shaded relief) with\n"
           "NAME-relief.pgw.\n";
}

}  // namespace host::cli
