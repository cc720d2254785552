// Worlds built in tiles, through the hxhost program: tiles of run --tile are
// the whole world's samples and sit where the whole world puts them, the
// plan refuses what would not join, and the join names missing and foreign
// tiles. (scripts/test.d/45-tiles.sh runs a plan on Slurm and reads the
// mosaic with GDAL.) The plan's scripts are POSIX shell.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/CliFixture.h"

namespace {

// Rings inverted under a mask of other rings: every device computes its
// samples from world points, so tiles join. 33 x 33 samples a metre apart.
const std::string kCoherent = R"(
  "world": { "extent": [0, 0, 32, 32], "resolution": 33 },
  "devices": [
    { "name": "rings", "tag": "EXSW", "position": [10, 12], "parameters": { "Spacing": 0.3 } },
    { "name": "mask", "tag": "EXSW", "position": [25, 3] },
    { "name": "invert", "tag": "EXIV" },
    { "name": "out", "tag": "EXSO" }
  ],
  "connections": [
    { "from": "rings", "to": "invert" },
    { "from": "mask", "to": "invert.Mask Input" },
    { "from": "invert", "to": "out" }
  ]
)";

// Puts a world of the same 32 m square, at the given resolution, in front of a graph's devices.
// The resolution counts samples, so 33 gives 32 steps of 1 m and 513 gives 512 steps of 0.0625 m.
// The devices text must start at its "devices" key: kCoherent has a world of its own, which
// callers cut off first.
std::string World(int resolution, const std::string& devices) {
    return "\"world\": { \"extent\": [0, 0, 32, 32], \"resolution\": " + std::to_string(resolution) + " },\n" +
           devices;
}

// Has no world, so it is completed by World. Its noise device is the one the plan refuses to tile
// unless seams are accepted.
const std::string kNoise = R"(
  "devices": [ { "name": "noise", "tag": "EXSG" }, { "name": "out", "tag": "EXSO" } ],
  "connections": [ { "from": "noise", "to": "out" } ]
)";

class TilesCli : public hxtest::Cli {};

}  // namespace

// Builds the world once in one piece as the reference, then for each grid goes through plan, tile
// runs and join. Each tile is compared with its part of the reference, and the mosaic is checked
// by its text.
TEST_F(TilesCli, TilesAreTheWholeWorldsSamplesAndJoin) {
    Graph("g.json", kCoherent);
    ASSERT_EQ(Run("run g.json --out whole --formats raw").status, 0);
    const std::vector<float> whole = Raw("whole/out-height.f32");
    ASSERT_EQ(whole.size(), 33u * 33u);

    struct Grid {
        int columns, rows;
    };
    // A square, a single row and a single column of tiles; each count divides the 32 steps of the
    // world evenly.
    for (const Grid grid : {Grid{2, 2}, Grid{4, 1}, Grid{1, 8}}) {
        const std::string tiles = std::to_string(grid.columns) + "," + std::to_string(grid.rows);
        const std::string folder = "tiles-" + std::to_string(grid.columns) + "x" + std::to_string(grid.rows);
        // The plan comes first because the join looks for its tiles.json in this folder.
        hxtest::Result plan = Run("tiles g.json --tiles " + tiles + " --out " + folder + " --formats raw");
        ASSERT_EQ(plan.status, 0) << plan.err;
        // Neighbouring tiles share their edge samples, so a tile has one sample more than it has
        // steps: 4 columns give 32 / 4 + 1 = 9 samples each, and 4 * 9 less the 3 shared columns
        // is 33 again.
        const int width = 32 / grid.columns + 1, height = 32 / grid.rows + 1;
        for (int row = 0; row < grid.rows; ++row)
            for (int column = 0; column < grid.columns; ++column) {
                const std::string place = std::to_string(column) + "," + std::to_string(row);
                hxtest::Result r = Run("run g.json --tile " + place + " --tiles " + tiles + " --out " + folder +
                                       " --formats raw --quiet");
                ASSERT_EQ(r.status, 0) << r.err;
                const std::string base = folder + "/out-tile-" + std::to_string(column) + "-" + std::to_string(row);
                const std::vector<float> tile = Raw(base + "-height.f32");
                ASSERT_EQ(tile.size(), static_cast<size_t>(width * height)) << place;
                // Raw files are north-up, like the tiles' rows.
                int differing = 0;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        // A tile starts width - 1 samples after its neighbour, not width, because
                        // of the shared edge. In the 2 x 2 grid, tile 1,1 starts at row 16, column
                        // 16, which is index 16 * 33 + 16 = 544 of the whole world.
                        const size_t at = static_cast<size_t>(row * (height - 1) + y) * 33 + column * (width - 1) + x;
                        // Compared without a tolerance, since tiles must hold the very same
                        // values. Differences are counted, so a bad tile gives one message instead
                        // of one per sample.
                        if (tile[static_cast<size_t>(y * width + x)] != whole[at]) ++differing;
                    }
                EXPECT_EQ(differing, 0) << "tile " << place << " of " << tiles;
                // Its first sample where the whole world has it, a metre apart.
                const std::string mapInfo = "map info = {Arbitrary, 1.5, 1.5, " + std::to_string(column * (width - 1)) +
                                            ", " + std::to_string(32 - row * (height - 1)) + ", 1, 1, units=Meters}";
                EXPECT_NE(hxtest::ReadFile(dir_ / (base + "-height.hdr")).find(mapInfo), std::string::npos) << mapInfo;
            }
        hxtest::Result join = Run("tiles --join " + folder);
        ASSERT_EQ(join.status, 0) << join.err;
        const std::string vrt = hxtest::ReadFile(dir_ / folder / "out-height-raw.vrt");
        EXPECT_NE(vrt.find("<VRTDataset rasterXSize=\"33\" rasterYSize=\"33\">"), std::string::npos) << vrt;
        // The transform gives the outer corner of the first pixel, while samples sit at pixel
        // centres: the corner lies half a metre west and north of the sample at 0, 32. The -1 is
        // the step south from row to row.
        EXPECT_NE(vrt.find("<GeoTransform>-0.5, 1, 0, 32.5, 0, -1</GeoTransform>"), std::string::npos) << vrt;
        const std::string last = std::to_string(grid.columns - 1) + "-" + std::to_string(grid.rows - 1);
        EXPECT_NE(vrt.find("out-tile-" + last + "-height.f32</SourceFilename>"), std::string::npos) << vrt;
        // The last tile must end on sample 32, so it starts at 33 less its size. In the 4 x 1
        // grid, 9 x 33 samples, that is xOff 24 and yOff 0.
        EXPECT_NE(vrt.find("<DstRect xOff=\"" + std::to_string(32 - width + 1) + "\" yOff=\"" +
                           std::to_string(32 - height + 1) + "\" xSize=\"" + std::to_string(width) + "\" ySize=\"" +
                           std::to_string(height) + "\"/>"),
                  std::string::npos)
            << vrt;
    }
}

TEST_F(TilesCli, TheJoinNamesMissingAndForeignTiles) {
    Graph("g.json", kCoherent);
    ASSERT_EQ(Run("tiles g.json --tiles 2,2 --out t --formats raw").status, 0);
    // Three of the four planned tiles are built; 1,1 is left out for the first join to miss.
    for (const char* place : {"0,0", "1,0", "0,1"})
        ASSERT_EQ(Run(std::string("run g.json --tile ") + place + " --tiles 2,2 --out t --formats raw").status, 0);
    hxtest::Result missing = Run("tiles --join t");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("t/out-tile-1-1-height.f32: missing (tile 1,1 of device \"out\")"), std::string::npos)
        << missing.err;
    EXPECT_NE(missing.err.find("1 tile file(s) missing or not the plan's (above); no mosaic written"),
              std::string::npos)
        << missing.err;
    // A refused join must not leave a mosaic that a reader could take for a finished one.
    EXPECT_FALSE(hxtest::fs::exists(dir_ / "t/out-height-raw.vrt"));

    // Tile 0,0 put in the place of 1,1: the right size, the wrong place.
    for (const char* suffix : {"-height.f32", "-height.hdr"})
        hxtest::fs::copy_file(dir_ / (std::string("t/out-tile-0-0") + suffix),
                              dir_ / (std::string("t/out-tile-1-1") + suffix));
    hxtest::Result foreign = Run("tiles --join t");
    EXPECT_EQ(foreign.status, 1);
    EXPECT_NE(foreign.err.find("t/out-tile-1-1-height.f32: not tile 1,1 of device \"out\": its header"),
              std::string::npos)
        << foreign.err;
    // Tile 1,1 should start at 16, 32 - 16 = 16, but the header copied along with the samples
    // still gives the place of tile 0,0, which is 0, 32. As both tiles have the same size, this
    // position is what tells them apart.
    EXPECT_NE(foreign.err.find("does not say \"map info = {Arbitrary, 1.5, 1.5, 16, 16, 1, 1"), std::string::npos)
        << foreign.err;
}

// The tiles of a plan run at once, as a job array runs them, all writing
// into one folder: every run claims the folder for its temporary files while
// the others sweep it for those of dead runs.
TEST_F(TilesCli, TilesBuiltAtOnceIntoOneFolderAllArrive) {
    // Tiles of 129 x 129 samples: long enough for the runs to come to their
    // files together.
    Graph("g.json", World(513, kCoherent.substr(kCoherent.find("\"devices\""))));
    // Whether the runs collide depends on timing, so it is tried four times. Each round has a
    // folder of its own, so tiles of an earlier round cannot satisfy its join.
    for (int round = 0; round < 4; ++round) {
        const std::string folder = "at-once-" + std::to_string(round);
        ASSERT_EQ(Run("tiles g.json --tiles 4,4 --out " + folder + " --formats raw --threads 1").status, 0);
        // Each line of jobs.txt becomes one argument of sh -c; splitting at newlines only keeps
        // xargs from taking the quotes inside a line for its own. With -P 16 all 16 tiles of the 4
        // x 4 grid can run together. xargs returns nonzero if a run fails, so status 0 covers them
        // all.
        const std::string command = "cd '" + dir_.string() + "' && xargs -d '\\n' -n 1 -P 16 sh -c <" + folder +
                                    "/jobs.txt >" + folder + "/runs.log 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << hxtest::ReadFile(dir_ / folder / "runs.log");
        hxtest::Result join = Run("tiles --join " + folder);
        EXPECT_EQ(join.status, 0) << join.err;
    }
}

// Each case gives a command, its exit status and a part of its message. The accepting options are
// tried on the same graphs that are refused without them, and there the refusal turns into a
// warning.
TEST_F(TilesCli, WhatWouldNotJoinIsRefusedUnlessAccepted) {
    Graph("coherent.json", kCoherent);
    Graph("noise.json", World(33, kNoise));
    Graph("even.json", World(32, kNoise));      // 31 steps: no equal tiles
    // The 24 steps do divide into two tiles of 12, or 13 samples. What fails is the spacing: 32 /
    // 24 m has no exact binary value, so world coordinates are rounded, unlike the 1 m steps of 33
    // samples.
    Graph("rounding.json", World(25, kCoherent.substr(kCoherent.find("\"devices\""))));  // 24 steps
    Graph("huge.json", World(20000, kNoise));
    struct Case {
        const char* args;
        int status;
        const char* says;  // on standard error
    };
    const Case cases[] = {
        {"tiles noise.json --tiles 2,2 --out p", 1,
         "device \"noise\" (Simple Noise Generator, EXSG) is not tile-coherent: tile 0,0 of 2 x 2"},
        {"tiles noise.json --tiles 2,2 --out p --accept-seams", 0, "warning: device \"noise\" (Simple Noise"},
        {"tiles even.json --tiles 2,2 --out p", 1,
         "even.json: the world of 32 x 32 samples cannot be cut into 2 x 2 tiles: a row of 32 samples"},
        {"tiles rounding.json --tiles 2,2 --out p", 1, "2^k + 1 samples (such as 4097, 8193 or 65537); --accept-rounding"},
        {"tiles rounding.json --tiles 2,2 --out p --accept-rounding", 0,
         "warning: the world is 25 x 25 samples and its tiles 13 x 13"},
        {"run rounding.json --tile 1,1 --tiles 2,2 --out p --accept-rounding", 0,
         "only to within the rounding of world coordinates"},
        {"run huge.json --out p", 1, "huge.json: the world of 20000 x 20000 samples is larger than one run builds"},
        {"run coherent.json --tile 2,0 --tiles 2,2 --out p", 1, "tile 2,0 is outside the grid of 2 x 2 tiles"},
        {"run coherent.json --tile 1,0 --out p", 1, "--tile needs --tiles COLUMNS,ROWS"},
        {"run coherent.json --tile 1,0 --tiles 2,2 --save p.hxp", 2, "--tile and --save go apart"},
        {"run coherent.json --tiles 2,x --tile 0,0", 2, "--tiles: \"2,x\" is not COLUMNS,ROWS"},
        {"tiles coherent.json --tiles 2,2", 2, "tiles needs --out FOLDER"},
        {"tiles coherent.json --tiles 2,2 --tile 0,0 --out p", 2, "--tile does not apply to tiles (only to run)"},
        {"tiles --join nowhere", 1, "nowhere/tiles.json: cannot be read: no tile plan in nowhere"},
    };
    for (const Case& c : cases) {
        hxtest::Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        // Also read for the cases with status 0, as their warnings go to standard error too.
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    }
}

TEST_F(TilesCli, ThePlanListsOneRunPerTileAndAJobArray) {
    Graph("g.json", kCoherent);
    hxtest::Result plan = Run("tiles g.json --tiles 4,2 --out plan --formats geotiff,raw --threads 3");
    ASSERT_EQ(plan.status, 0) << plan.err;
    const std::string jobs = hxtest::ReadFile(dir_ / "plan/jobs.txt");
    std::vector<std::string> lines;
    // Only text ended by a newline counts as a line, so the count below also shows that the last
    // job is properly ended.
    for (size_t at = 0, end; (end = jobs.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(jobs.substr(at, end - at));
    ASSERT_EQ(lines.size(), 8u) << jobs;
    // Tile i on line i + 1, row by row from the north-west.
    EXPECT_NE(lines[0].find(" run '" + (dir_ / "g.json").string() + "' --tile 0,0 --tiles 4,2 --out '" +
                            (dir_ / "plan").string() + "' --formats geotiff,raw --mode full --quiet --plugin '"),
              std::string::npos)
        << lines[0];
    // The index is row * columns + column, so 1 * 4 + 1 = 5 is tile 1,1.
    EXPECT_NE(lines[5].find(" --tile 1,1 "), std::string::npos) << lines[5];
    const std::string batch = hxtest::ReadFile(dir_ / "plan/tiles.sbatch");
    for (const char* line : {"#SBATCH --array=0-7\n", "#SBATCH --cpus-per-task=3\n", "#SBATCH --mem=257M\n",
                             "sed -n \"$((SLURM_ARRAY_TASK_ID + 1))p\""})
        EXPECT_NE(batch.find(line), std::string::npos) << line << "\n" << batch;
    const std::string submit = hxtest::ReadFile(dir_ / "plan/submit.sh");
    // With afterok, Slurm starts the dependent job only once every task of the array has
    // succeeded, so the join does not run on a folder with failed tiles.
    EXPECT_NE(submit.find("--dependency=afterok:\"$array\""), std::string::npos) << submit;
    EXPECT_NE(submit.find("tiles --join"), std::string::npos) << submit;
}

#endif
