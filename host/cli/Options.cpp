#include "host/cli/Options.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hxcli {

uint64_t Budget::Bytes(int32_t width, int32_t height) const {
    double bytes = planes ? amount * static_cast<double>(width) * static_cast<double>(height) * 4.0 : amount;
    return bytes <= 0.0 ? 0 : static_cast<uint64_t>(bytes);
}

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

bool ParseBudget(const std::string& text, Budget& budget) {
    const char* begin = text.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(value) || value < 0.0) return false;
    std::string unit(end);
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
    if (parsed.amount > 1.0e18) return false;
    budget = parsed;
    return true;
}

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
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        } else if (arg == "-o" || arg == "-q") {
            arg = arg == "-o" ? "--out" : "--quiet";
        } else {
            options.arguments.push_back(arg);
            continue;
        }
        auto take = [&](const char* what) -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) {
                error = arg + " needs " + what;
                return false;
            }
            value = argv[++i];
            return true;
        };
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
            options.plugin = value;
        } else if (arg == "--save") {
            if (!take("a project file")) return false;
            options.saveProject = value;
        } else if (arg == "--paging-folder") {
            if (!take("a folder")) return false;
            options.pagingFolder = value;
        } else if (arg == "--mode") {
            if (!take("full, preview or third")) return false;
            if (value == "full" || value == "0") options.mode = 0;
            else if (value == "preview" || value == "1") options.mode = 1;
            else if (value == "third" || value == "2") options.mode = 2;
            else {
                error = "--mode: unknown build mode \"" + value + "\" (full, preview or third)";
                return false;
            }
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
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

const char* UsageText() {
    return "usage:\n"
           "  hxhost list [PLUGIN]          device types of a plug-in: ports, parameters, ranges\n"
           "  hxhost run GRAPH [options]    builds a JSON graph and writes its pictures\n"
           "  hxhost save GRAPH PROJECT [options]\n"
           "                                builds a graph and saves it with its results\n"
           "                                (pictures too when --out is given)\n"
           "  hxhost open PROJECT [options] restores a saved project and writes its pictures\n"
           "                                without computing anything again\n"
           "\n"
           "options:\n"
           "  -o, --out FOLDER        where pictures go (default: GRAPH-NAME-pictures)\n"
           "  --plugin FILE           use this plug-in instead of the one the graph or project\n"
           "                          names (for list: instead of the one it finds)\n"
           "  --mode full|preview|third   build mode (pictures come from full builds)\n"
           "  --memory-budget SIZE    keep sample memory under SIZE (64M, 1G, 1plane, ...)\n"
           "                          by paging results out to disk\n"
           "  --paging-folder FOLDER  where paged-out results go (default: a fresh folder)\n"
           "  --save PROJECT          (run) also save the built graph as a project\n"
           "  --build                 (open) run a full build first; restored devices answer\n"
           "                          that they are already built\n"
           "  --no-pictures           write no pictures\n"
           "  --threads N             threads for the devices and for writing pictures\n"
           "                          (default: one per core; 1: none besides the main one;\n"
           "                          0: one per core); sets HX_THREADS for the plug-in\n"
           "  -q, --quiet             no progress on standard error\n"
           "\n"
           "Each output device's full-build result is written as NAME-height16.png\n"
           "(16-bit grayscale), NAME-height.f32 (raw little-endian float32, row after\n"
           "row) and NAME-relief.png (shaded relief).\n";
}

}  // namespace hxcli
