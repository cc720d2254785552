// The tiles command: plans a world built in tiles and joins the tiles.
//
//   hxhost tiles GRAPH --tiles COLUMNS,ROWS --out FOLDER
//     checks that the world cuts into the tiles (2^k + 1 samples a side,
//     tiles too) and that every device of the graph is tile-coherent, then
//     writes into FOLDER the plan (tiles.json), the job list (jobs.txt, one
//     `hxhost run ... --tile` command a line, tile i on line i + 1), a Slurm
//     batch script running the list as a job array (tiles.sbatch) and
//     submit.sh, which submits the array and the join after it.
//   hxhost tiles --join FOLDER
//     checks that every tile's files are there and belong where the plan
//     puts them, then writes one GDAL virtual raster per output device and
//     format: NAME-height.vrt over the GeoTIFFs, NAME-height-raw.vrt over
//     the raw heights (through their ENVI headers).
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "contract/DeviceDescriptor.h"
#include "host/cli/Commands.h"
#include "host/cli/PluginSearch.h"
#include "host/graph/GraphFile.h"
#include "host/graph/GraphLoader.h"
#include "host/graph/HostDevices.h"
#include "host/graph/Tiles.h"
#include "host/output/AtomicFile.h"
#include "host/output/Formats.h"
#include "host/output/OutputPaths.h"
#include "host/output/Pictures.h"
#include "host/output/TileMosaic.h"
#include "host/platform/System.h"
#include "host/runtime/PluginLibrary.h"
#include "host/validate/TileChecks.h"
#include "kit/Kinds.h"

namespace host::cli {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Plan writes this name and Join looks for it, so a change here makes folders planned earlier
// unreadable to Join.
constexpr const char* kPlanFile = "tiles.json";
#ifdef _WIN32
constexpr const char* kProgramFile = "hxhost.exe";
#else
constexpr const char* kProgramFile = "hxhost";
#endif

// A word for the shell: single-quoted, quotes inside closed and reopened.
std::string Quoted(const std::string& text) {
    // Inside single quotes the shell expands nothing, so only the quote itself needs care: it's
    // becomes 'it'\''s'. An empty text becomes '', which is still one word. Results may be quoted
    // again, as the submit script does.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The scripts may run from another working folder, so paths put into them must not depend on this
// one. The path need not exist and links are not resolved; if the current folder cannot be found,
// the path is kept as given.
std::string Absolute(const std::string& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

std::string PairText(int32_t a, int32_t b) { return std::to_string(a) + "," + std::to_string(b); }

// "geotiff,raw": the formats as --formats takes them.
std::string FormatList(unsigned formats) {
    std::string list = host::output::FormatNames(formats);
    // Removes the space after each comma, as the list becomes part of an unquoted shell command,
    // where a space would split it into two words. The search goes on from the comma just handled.
    for (size_t at = list.find(", "); at != std::string::npos; at = list.find(", ", at)) list.erase(at + 1, 1);
    return list;
}

bool WriteText(const std::string& path, const std::string& text, std::string& error) {
    // Used for every file Plan and Join write, so that an existing one is replaced as a whole or
    // not at all.
    return host::output::WriteFileAtomically(path, text.data(), text.size(), error);
}

// The whole world's georeferencing and each tile's, as the files put them.
host::output::Georeference WholePlace(const host::graph::WorldSpec& world) {
    // Width and height come from the world's own resolution. Join overwrites them, since its world
    // is read from the plan, which holds the sample counts but no resolution.
    host::output::Georeference where;
    where.x0 = world.extent[0];
    where.y0 = world.extent[1];
    where.x1 = world.extent[2];
    where.y1 = world.extent[3];
    where.width = world.Width();
    where.height = world.Height();
    where.heightScale = world.heightScale;
    return where;
}

host::output::Georeference TilePlace(const host::graph::Tile& tile, float heightScale) {
    // The expected placement against which Join checks a tile's files. The height scale is the
    // world's, as a tile has none of its own.
    host::output::Georeference where;
    where.x0 = tile.x0;
    where.y0 = tile.y0;
    where.x1 = tile.x1;
    where.y1 = tile.y1;
    where.width = tile.width;
    where.height = tile.height;
    where.heightScale = heightScale;
    return where;
}

// The graph's device types, from its plug-ins (or those of --plugin) and
// the host's own; the plug-in files found, absolute.
struct Types {
    // The descriptors in the list come from these libraries, which must stay loaded while any
    // descriptor is used. Declared first, they are destroyed last, after the list.
    std::vector<std::unique_ptr<host::runtime::PluginLibrary>> libraries;
    host::graph::TypeList list;
    std::vector<std::string> paths;
};

// Fills types or returns false with the reason in error. Plug-ins given on the command line
// replace those of the graph; they do not add to them.
bool LoadTypes(const Options& options, const host::graph::GraphSpec& spec, const std::string& graphFile, Types& types,
               std::string& error) {
    const bool given = !options.plugins.empty();
    std::vector<std::string> names = given ? options.plugins : spec.plugins;
    // With no name from either side one empty name is looked up, which leaves the choice of
    // plug-in to FindPlugin.
    if (names.empty()) names.push_back("");
    for (const std::string& name : names) {
        std::string notFound;
        // Names from the command line are resolved from the current folder, names in a graph from
        // the graph's folder, so a graph can move together with its plug-ins.
        const std::string path = FindPlugin(name, given ? "." : FolderOf(graphFile), &notFound);
        if (!notFound.empty()) {
            error = notFound;
            return false;
        }
        auto library = host::runtime::PluginLibrary::Load(path, error);
        if (!library) return false;
        types.list.Add(library->Catalogue(), path);
        types.paths.push_back(Absolute(path));
        types.libraries.push_back(std::move(library));
    }
    types.list.Add(host::graph::Descriptors());
    return true;
}

// Memory a tile's run may take: as many planes of the tile as the graph has
// devices, two more for the files being written, and 256 MiB for the rest.
uint64_t TileMemoryBytes(const host::graph::Tile& tile, size_t devices) {
    // Widened before multiplying, so that large tiles do not overflow 32 bits; the 4 is bytes per
    // sample. A tile of 1025 x 1025 takes 4,202,500 bytes a plane, so with 3 devices the result is
    // 5 planes and 256 MiB: 289,447,956 bytes.
    const uint64_t plane = static_cast<uint64_t>(tile.width) * static_cast<uint64_t>(tile.height) * 4;
    return plane * (devices + 2) + (uint64_t{256} << 20);
}

// Checks the options, the grid and then the devices before creating any folder, so a graph that
// cannot be tiled leaves nothing behind. After that it builds all four texts in memory and writes
// them.
int Plan(const Options& options, const std::string& graphFile) {
    if (!options.tiles) return UsageError("tiles needs --tiles COLUMNS,ROWS");
    if (options.outFolder.empty()) return UsageError("tiles needs --out FOLDER, where the plan and the tiles go");
    if (options.tile) return UsageError("--tile is for run; tiles plans every tile");
    host::graph::GraphSpec spec;
    std::string error;
    if (!host::graph::ReadGraphFile(graphFile, spec, error)) return Fail(error);
    const host::graph::TileGrid grid{options.tiles->first, options.tiles->second};
    const int32_t width = spec.world.Width(), height = spec.world.Height();
    // The first tile as a run would build it: the grid, its exactness and
    // the tiles' size are checked as each run checks them.
    host::graph::WorldSpec first = spec.world;
    // A default place, standing for the first tile. ChooseSection works on the copy made above, so
    // spec.world keeps the whole world's section, from which the tiles are cut below.
    const host::graph::TilePlace corner;
    std::string warning;
    if (!host::graph::ChooseSection(first, &grid, &corner, options.acceptRounding, warning, error))
        return Fail(graphFile + ": " + error);
    // An empty warning is what says that the cut is exact. The flag ends up in the plan and the
    // closing message, and when false each job gets --accept-rounding, as it would meet the same
    // rounding.
    const bool exact = warning.empty();
    if (!exact) std::fprintf(stderr, "hxhost: warning: %s\n", warning.c_str());

    // Every device must compute its samples from world points alone.
    Types types;
    if (!LoadTypes(options, spec, graphFile, types, error)) return Fail(error);
    // One verdict per device type, with its reason, so that a graph using a type many times has it
    // tested once.
    std::map<const DeviceDescriptor*, std::pair<bool, std::string>> judged;
    std::vector<std::string> outputs;
    std::vector<std::string> seams;
    for (const host::graph::DeviceSpec& device : spec.devices) {
        std::string problem;
        const DeviceDescriptor* type = types.list.Find(device.tag, device.plugin, problem);
        if (!type) return Fail(graphFile + ": device \"" + device.name + "\": " + problem);
        if (type->kind == KindOutput) outputs.push_back(device.name);
        // A device switched off is not judged; one whose switch is not given in the graph counts
        // as enabled.
        if (device.enabled && !*device.enabled) continue;
        if (device.coordinateMode && *device.coordinateMode == 1) {
            seams.push_back("device \"" + device.name + "\" works in normalised coordinates, which run over each tile");
            // The coordinate mode alone decides, whatever the type's verdict: 0 to 1 would span
            // each tile instead of the world, so neighbours would not meet at their shared edge.
            continue;
        }
        auto found = judged.find(type);
        if (found == judged.end()) {
            bool coherent = false;
            const host::validate::Outcome outcome = host::validate::TileCoherence(*type, 1, coherent);
            // A check that failed gives no verdict at all, so it ends the plan even with
            // --accept-seams, which covers only devices known not to be coherent.
            if (outcome.status == host::validate::Status::Failed)
                return Fail(graphFile + ": device \"" + device.name + "\" (" + type->name + "): " + outcome.reason);
            found = judged.emplace(type, std::make_pair(coherent, outcome.reason)).first;
        }
        if (!found->second.first)
            seams.push_back("device \"" + device.name + "\" (" + type->name + ", " + device.tag +
                            ") is " + found->second.second);
    }
    // All seams are listed before the command gives up, so the author sees every device to change
    // in one run.
    for (const std::string& seam : seams)
        std::fprintf(stderr, "hxhost: %s%s\n", options.acceptSeams ? "warning: " : "", seam.c_str());
    if (!seams.empty() && !options.acceptSeams)
        return Fail(graphFile + ": not every device is tile-coherent (above); --accept-seams plans the tiles anyway");
    if (outputs.empty()) return Fail(graphFile + ": the graph has no output device, so its tiles would write nothing");

    const unsigned formats = options.formats ? options.formats : host::output::AvailableFormats();
    const std::string folder = Absolute(options.outFolder);
    auto& paths = host::output::OutputPaths::Instance();
    paths.AddInput(graphFile, "the graph file");
    // The logs folder has to exist before the array starts, because Slurm does not create the
    // folder of an --output path.
    if (!paths.MakeFolder(folder, "tile", error) || !paths.MakeFolder(folder + "/logs", "log", error))
        return Fail(error);

    // The jobs call the program by its full path, so that a compute node need not have it on its
    // search path. If its folder is unknown, the current one is used.
    std::string program = host::platform::ProgramFolder();
    program = Absolute((program.empty() ? std::string(".") : program) + "/" +
                       kProgramFile);
    const std::string graphPath = Absolute(graphFile);
    // The options that all jobs share; only --tile differs from line to line. Formats are written
    // out even when they were defaulted, so that the tiles hold the formats recorded in the plan,
    // for which Join will look.
    std::string common = " --tiles " + PairText(grid.columns, grid.rows) + " --out " + Quoted(folder) +
                         " --formats " + FormatList(formats) + " --mode full --quiet";
    // The paths found while planning are passed on, so each job loads the plug-ins whose devices
    // were judged here.
    for (const std::string& plugin : types.paths) common += " --plugin " + Quoted(plugin);
    if (!exact) common += " --accept-rounding";
    // A tile's relief cannot know the whole world's height range: colours
    // over 0 .. 1 keep the tiles' reliefs alike.
    if (formats & host::output::FormatRelief) common += " --relief-range absolute";

    json plan;
    plan["graph"] = graphPath;
    plan["program"] = program;
    plan["tiles"] = {grid.columns, grid.rows};
    plan["world"] = {{"extent", spec.world.extent}, {"width", width}, {"height", height},
                     {"heightScale", spec.world.heightScale}};
    // Stored as the bit set itself, which Join reads back as an unsigned number; a change of the
    // format bits would change the meaning of existing plans.
    plan["formats"] = formats;
    plan["outputs"] = outputs;
    plan["exact"] = exact;
    plan["seams"] = !seams.empty();
    std::string jobs;
    host::graph::Tile tile;
    for (int32_t row = 0; row < grid.rows; ++row)
        for (int32_t column = 0; column < grid.columns; ++column) {
            host::graph::CutTile(spec.world.Section(), width, height, grid, {column, row}, tile, error);
            jobs += Quoted(program) + " run " + Quoted(graphPath) + " --tile " + PairText(column, row) + common + "\n";
        }
    // After the loops tile holds the last tile cut, and its size stands for all of them here, in
    // the memory estimate and in the batch script.
    plan["tile"] = {{"width", tile.width}, {"height", tile.height}};
    const uint64_t memory = TileMemoryBytes(tile, spec.devices.size());
    // Rounded up to whole MiB, so the job never asks for less than the estimate: 289,447,956 bytes
    // give 277.
    const uint64_t megabytes = (memory + (uint64_t{1} << 20) - 1) >> 20;
    // Zero or a negative count is treated like no count and gives 2.
    const int32_t threads = options.threads && *options.threads > 0 ? *options.threads : 2;

    const std::string name = fs::path(graphFile).stem().string();
    // The #SBATCH lines must stay above the first command, as sbatch stops reading options there.
    // Array tasks count from 0 and sed counts lines from 1, hence the + 1. The line found is
    // handed to a new shell, which undoes its quoting, and exec makes the job's exit status that
    // of the run, on which the join depends.
    std::string batch =
        "#!/bin/sh\n"
        "# The tiles of " + graphPath + " as a Slurm job array: task i builds\n"
        "# the tile on line i + 1 of jobs.txt. Each tile is " + std::to_string(tile.width) + " x " +
        std::to_string(tile.height) + " samples.\n"
        "#SBATCH --job-name=" + name + "-tiles\n"
        "#SBATCH --array=0-" + std::to_string(grid.Count() - 1) + "\n"
        "#SBATCH --ntasks=1\n"
        "#SBATCH --cpus-per-task=" + std::to_string(threads) + "\n"
        "#SBATCH --mem=" + std::to_string(megabytes) + "M\n"
        "#SBATCH --output=" + folder + "/logs/tile-%a.log\n"
        "export HX_THREADS=\"${SLURM_CPUS_PER_TASK:-" + std::to_string(threads) + "}\"\n"
        "line=$(sed -n \"$((SLURM_ARRAY_TASK_ID + 1))p\" " + Quoted(folder + "/jobs.txt") + ")\n"
        "[ -n \"$line\" ] || { echo \"no tile $SLURM_ARRAY_TASK_ID in the job list\" >&2; exit 1; }\n"
        "exec /bin/sh -c \"$line\"\n";
    // With --parsable sbatch prints just the job id, which becomes the dependency of the join;
    // afterok starts it only if every task succeeded, and set -e stops the script if the array is
    // refused. Arguments of submit.sh go to the array alone. The join command is quoted twice,
    // since the outer shell removes one layer and the wrapped script needs the other.
    std::string submit =
        "#!/bin/sh\n"
        "# Submits the tiles' job array, then the join once every tile is built;\n"
        "# prints both job ids. Without Slurm, four tiles at a time:\n"
        "#   xargs -d '\\n' -n 1 -P 4 sh -c < jobs.txt\n"
        "# then the join command below.\n"
        "set -e\n"
        "array=$(sbatch --parsable \"$@\" " + Quoted(folder + "/tiles.sbatch") + ")\n"
        "join=$(sbatch --parsable --job-name=" + name + "-join --dependency=afterok:\"$array\" --output=" +
        Quoted(folder + "/logs/join.log") + " --wrap=" +
        Quoted(Quoted(program) + " tiles --join " + Quoted(folder)) + ")\n"
        "echo \"$array $join\"\n";
    for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{
             {kPlanFile, plan.dump(2) + "\n"}, {"jobs.txt", jobs}, {"tiles.sbatch", batch}, {"submit.sh", submit}})
        if (!WriteText(folder + "/" + file, text, error)) return Fail(error);
    for (const char* script : {"tiles.sbatch", "submit.sh"}) {
        std::error_code ignored;
        // Adds the execute bits and keeps the rest. A failure is ignored, as the scripts can still
        // be given to sh or sbatch by name.
        fs::permissions(folder + "/" + script, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, ignored);
    }
    std::printf("%d x %d tiles of %d x %d samples (the world %d x %d), %s; each task %d threads and %llu MiB.\n",
                grid.columns, grid.rows, tile.width, tile.height, width, height,
                exact ? "joining the whole world to the bit" : "joining within the rounding of world coordinates",
                threads, static_cast<unsigned long long>(megabytes));
    std::printf("  %s/jobs.txt      one command per tile\n", folder.c_str());
    std::printf("  %s/tiles.sbatch  the Slurm job array\n", folder.c_str());
    std::printf("  %s/submit.sh     sbatch of the array, then the join\n", folder.c_str());
    std::printf("Then: %s tiles --join %s\n", Quoted(program).c_str(), Quoted(folder).c_str());
    return 0;
}

// Works from the plan and the files in the folder alone: neither the graph nor its plug-ins are
// opened. Mosaics are written only after every tile of every output has passed.
int Join(const Options& options) {
    if (options.tiles || options.tile) return UsageError("--join reads the tiles from the plan; give no --tiles or --tile");
    const std::string folder = options.join;
    const std::string planPath = folder + "/" + kPlanFile;
    std::ifstream in(planPath);
    if (!in) return Fail(planPath + ": cannot be read: no tile plan in " + folder + " (hxhost tiles GRAPH --out makes one)");
    json plan;
    host::graph::WorldSpec world;
    host::graph::TileGrid grid;
    unsigned formats = 0;
    std::vector<std::string> outputs;
    int32_t width = 0, height = 0;
    // Covers broken JSON, missing keys and values of the wrong type alike, since at() and get()
    // throw exceptions of the same family as the parser.
    try {
        in >> plan;
        world.extent = plan.at("world").at("extent").get<std::array<float, 4>>();
        world.heightScale = plan.at("world").at("heightScale").get<float>();
        width = plan.at("world").at("width").get<int32_t>();
        height = plan.at("world").at("height").get<int32_t>();
        grid.columns = plan.at("tiles").at(0).get<int32_t>();
        grid.rows = plan.at("tiles").at(1).get<int32_t>();
        formats = plan.at("formats").get<unsigned>();
        outputs = plan.at("outputs").get<std::vector<std::string>>();
    } catch (const json::exception& e) {
        return Fail(planPath + ": not a tile plan (" + e.what() + ")");
    }
    std::string error;
    // The numbers come from a file that may have been edited, so the grid is checked before the
    // loops and CutTile rely on it.
    if (!host::graph::CheckGrid(width, height, grid, error)) return Fail(planPath + ": " + error);
    host::output::Georeference whole = WholePlace(world);
    whole.width = width;
    whole.height = height;
    const host::runtime::WorldSection section{world.extent[0], world.extent[1], world.extent[2], world.extent[3]};

    struct Mosaic {
        const char* suffix;
        unsigned format;
    };
    // The formats that can be joined; others in the plan, such as reliefs, are passed over. A new
    // entry also needs its file name and its check in the loop below, which treat everything but
    // GeoTIFF as raw.
    const Mosaic mosaics[] = {{"-height.vrt", host::output::FormatGeoTiff}, {"-height-raw.vrt", host::output::FormatRaw}};
    std::vector<std::string> problems;
    std::vector<std::pair<std::string, std::string>> written;  // path, text
    for (const std::string& output : outputs)
        for (const Mosaic& mosaic : mosaics) {
            if (!(formats & mosaic.format)) continue;
            std::vector<host::output::MosaicPart> parts;
            for (int32_t row = 0; row < grid.rows; ++row)
                for (int32_t column = 0; column < grid.columns; ++column) {
                    host::graph::Tile tile;
                    host::graph::CutTile(section, width, height, grid, {column, row}, tile, error);
                    // Has to give the same base name that a run gives its pictures, NAME-tile-C-R,
                    // or every tile would be reported missing.
                    const std::string base = output + "-" + host::graph::TileName({column, row});
                    const host::output::PictureFiles files = host::output::PictureFileNames(folder, base);
                    const host::output::Georeference where = TilePlace(tile, world.heightScale);
                    const std::string& file = mosaic.format == host::output::FormatGeoTiff ? files.geotiff : files.raw;
                    std::string problem;
                    std::error_code missing;
                    // The overload with an error code returns false for a missing or unreachable
                    // file instead of throwing, so the loop goes on and gathers the remaining
                    // problems.
                    if (!fs::is_regular_file(file, missing)) {
                        problems.push_back(file + ": missing (tile " + PairText(column, row) + " of device \"" +
                                           output + "\")");
                        continue;
                    }
                    // A file with the right name can still come from another plan or world, so its
                    // size and placement are compared with what the plan expects.
                    const bool fits = mosaic.format == host::output::FormatGeoTiff
                                          ? host::output::CheckTileGeoTiff(file, where, problem)
                                          : host::output::CheckTileRaw(file, files.rawHeader, where, problem);
                    if (!fits) {
                        problems.push_back(file + ": not tile " + PairText(column, row) + " of device \"" + output +
                                           "\": " + problem);
                        continue;
                    }
                    // Only the file name is stored, because the mosaic lies in the same folder as
                    // its tiles; the folder can then be moved as a whole. First column and row say
                    // where the tile goes in the joined raster.
                    parts.push_back({fs::path(file).filename().string(), tile.firstColumn, tile.firstRow, tile.width,
                                     tile.height});
                }
            // The text is made even when tiles were skipped above, but is then thrown away: any
            // problem ends the command before writing.
            written.emplace_back(folder + "/" + output + mosaic.suffix, host::output::MosaicVrtText(whole, parts));
        }
    if (!problems.empty()) {
        for (const std::string& problem : problems) std::fprintf(stderr, "hxhost: %s\n", problem.c_str());
        return Fail(folder + ": " + std::to_string(problems.size()) +
                    " tile file(s) missing or not the plan's (above); no mosaic written");
    }
    // Reached when the plan has no outputs or neither of the two formats; without this the command
    // would report success with no file written.
    if (written.empty()) return Fail(planPath + ": the plan writes neither GeoTIFFs nor raw heights: nothing to join");
    for (const auto& [path, text] : written) {
        if (!WriteText(path, text, error)) return Fail(error);
        std::printf("%s\n", path.c_str());
    }
    std::printf("%d x %d tiles joined: %d x %d samples.\n", grid.columns, grid.rows, width, height);
    return 0;
}

}  // namespace

// Chooses between the two forms by --join. Joining refuses a graph file rather than ignoring it,
// as the plan already settles which graph the tiles belong to.
int TilesCommand(const Options& options) {
    if (!options.join.empty()) {
        if (!options.arguments.empty()) return UsageError("tiles --join FOLDER takes no graph file");
        return Join(options);
    }
    if (options.arguments.size() != 1) return UsageError("tiles takes one graph file (or --join FOLDER)");
    return Plan(options, options.arguments[0]);
}

}  // namespace host::cli
