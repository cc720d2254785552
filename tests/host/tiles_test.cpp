// Tiles of a world section: where each lies on the whole section's grid,
// which grids are refused, and whether the tiles' world coordinates are the
// whole section's to the bit.
#include <gtest/gtest.h>

#include <string>

#include <array>

#include "host/graph/Tiles.h"

namespace {

using host::graph::CutTile;
using host::graph::Tile;
using host::graph::TileGrid;
using host::graph::TilePlace;
using host::runtime::WorldSection;

WorldSection Section(float x0, float y0, float x1, float y1) {
    WorldSection s;
    s.x0 = x0;
    s.y0 = y0;
    s.x1 = x1;
    s.y1 = y1;
    return s;
}

}  // namespace

// Neighbours repeat the samples on their common edge: 17 samples are 16 steps, cut by 4 into 4
// steps, which is 5 samples. Tile column 3 therefore starts at sample 3 * 4 = 12.
TEST(Tiles, TilesShareEdgeSamplesAndCountRowsFromTheNorth) {
    // 17 x 9 samples over x 0 .. 16, y 0 .. 8: one metre apart.
    const WorldSection whole = Section(0, 0, 16, 8);
    struct Case {
        TileGrid grid;
        TilePlace place;
        // Rows count down from the north while y grows northwards: tile row 1 has firstRow 4 but
        // covers y 0 .. 4.
        int32_t width, height, firstColumn, firstRow;
        float x0, y0, x1, y1;
    };
    const Case cases[] = {
        {{4, 2}, {0, 0}, 5, 5, 0, 0, 0, 4, 4, 8},      // north-west
        {{4, 2}, {3, 1}, 5, 5, 12, 4, 12, 0, 16, 4},   // south-east
        {{4, 2}, {1, 1}, 5, 5, 4, 4, 4, 0, 8, 4},
        {{1, 1}, {0, 0}, 17, 9, 0, 0, 0, 0, 16, 8},    // the whole section
        {{16, 8}, {15, 0}, 2, 2, 15, 0, 15, 7, 16, 8}, // the smallest tiles
    };
    for (const Case& c : cases) {
        Tile tile;
        std::string error;
        ASSERT_TRUE(CutTile(whole, 17, 9, c.grid, c.place, tile, error)) << error;
        const std::string what = std::to_string(c.place.column) + "," + std::to_string(c.place.row);
        EXPECT_EQ(tile.width, c.width) << what;
        EXPECT_EQ(tile.height, c.height) << what;
        EXPECT_EQ(tile.firstColumn, c.firstColumn) << what;
        EXPECT_EQ(tile.firstRow, c.firstRow) << what;
        EXPECT_EQ(tile.section.x0, c.x0) << what;
        EXPECT_EQ(tile.section.y0, c.y0) << what;
        EXPECT_EQ(tile.section.x1, c.x1) << what;
        EXPECT_EQ(tile.section.y1, c.y1) << what;
        // The tile holds its north-west corner a second time, outside its section, and both must
        // agree. Exact comparison is fine here because the coordinates are small whole numbers.
        EXPECT_EQ(tile.x0, c.x0) << what;
        EXPECT_EQ(tile.y1, c.y1) << what;
    }
}

// What has to divide is the number of steps, one less than the samples: 16 samples are 15 steps,
// not a multiple of 4, and 10 samples are 9 steps, not a multiple of 2. In 17 samples there are 16
// steps, too few for 32 tiles. In the first two cases the other side divides evenly, so the
// message must name the right one.
TEST(Tiles, GridsThatDoNotCutIntoEqualTilesAreRefused) {
    struct Case {
        int32_t width, height;
        TileGrid grid;
        const char* says;
    };
    const Case cases[] = {
        {16, 17, {4, 4}, "a row of 16 samples does not cut into 4 tiles"},
        {17, 10, {4, 2}, "a column of 10 samples does not cut into 2 tiles"},
        {17, 17, {0, 1}, "at least 1"},
        {17, 17, {32, 1}, "does not cut into 32 tiles"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(host::graph::CheckGrid(c.width, c.height, c.grid, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    Tile tile;
    std::string error;
    // The grid itself is good, but columns run 0 .. 3, so column 4 is the first one past it.
    EXPECT_FALSE(CutTile(Section(0, 0, 1, 1), 17, 17, {4, 4}, {4, 0}, tile, error));
    EXPECT_NE(error.find("outside the grid of 4 x 4 tiles"), std::string::npos) << error;
}

TEST(Tiles, TileCoordinatesAreTheWholeSectionsOnPowerOfTwoGrids) {
    struct Case {
        int32_t samples;
        int32_t tiles;
        WorldSection whole;
        // ExactGrid is given only sample counts and the grid, never the extent, so it can accept a
        // grid whose coordinates still differ; hence two separate expectations.
        bool exactGrid;
        bool same;  // every tile coordinate the whole section's
    };
    // The whole section counts as well as the tile: 3073 samples in 3 tiles give tiles of 1025 =
    // 2^10 + 1, yet the grid is not exact because 3073 is not 2^k + 1. For 4089 in 8, the tiles
    // have 511 steps.
    const Case cases[] = {
        {4097, 4, Section(0, 0, 10, 10), true, true},
        {65537, 8, Section(0, 0, 4096, 4096), true, true},
        {8193, 8, Section(100, -2000, 140, 2000), true, true},
        {4089, 8, Section(0, 0, 10, 10), false, false},  // tiles of 512
        {3073, 3, Section(0, 0, 10, 10), false, false},
        // A grid of the right counts over an extent that rounds badly.
        {4097, 4, Section(3.7f, 3.7f, 9.1f, 9.1f), true, false},
    };
    for (const Case& c : cases) {
        const TileGrid grid{c.tiles, c.tiles};
        std::string why;
        EXPECT_EQ(host::graph::ExactGrid(c.samples, c.samples, grid, why), c.exactGrid) << c.samples;
        if (!c.exactGrid) {
            EXPECT_NE(why.find("2^k + 1"), std::string::npos) << why;
        }
        EXPECT_EQ(host::graph::DifferingCoordinates(c.whole, c.samples, c.samples, grid) == 0, c.same) << c.samples;
    }
}

TEST(Tiles, PairsAndPowersOfTwoPlusOne) {
    int32_t a = 0, b = 0;
    EXPECT_TRUE(host::graph::ParsePair("3,12", 1, a, b));
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 12);
    // The second argument is the least value allowed: "0,2" fails here with 1, while "0,0" passes
    // below with 0. Spaces, missing halves and trailing text are refused, not skipped.
    for (const char* bad : {"3", "3,", ",3", "3,x", "-1,2", "0,2", "3,4,5", "1 ,2"})
        EXPECT_FALSE(host::graph::ParsePair(bad, 1, a, b)) << bad;
    EXPECT_TRUE(host::graph::ParsePair("0,0", 0, a, b));
    // The smallest that counts is 2 = 2^0 + 1; 1 does not, since it would need a power of two
    // equal to 0.
    for (int64_t yes : {2, 3, 5, 4097, 8193, 65537}) EXPECT_TRUE(host::graph::PowerOfTwoPlusOne(yes)) << yes;
    for (int64_t no : {0, 1, 4, 512, 4096, 8192, 65536}) EXPECT_FALSE(host::graph::PowerOfTwoPlusOne(no)) << no;
    EXPECT_EQ(host::graph::TileName({2, 11}), "tile-2-11");
}

TEST(Tiles, ARunBuildsTheWholeWorldOrOneTileOfIt) {
    host::graph::WorldSpec world;
    // Square: the shorter side of a world of other proportions, its
    // resolution times the proportion cut to a whole number, is never
    // 2^k + 1 when the longer side is.
    world.extent = {0.0f, 0.0f, 4096.0f, 4096.0f};
    world.resolution = 65537;
    const TileGrid grid{8, 16};
    std::string warning, error;

    // Too large for one run, until it is cut into tiles.
    host::graph::WorldSpec whole = world;
    // Null for both grid and place asks for the whole world in one run.
    EXPECT_FALSE(host::graph::ChooseSection(whole, nullptr, nullptr, false, warning, error));
    EXPECT_NE(error.find("build it in tiles"), std::string::npos) << error;

    host::graph::WorldSpec tile = world;
    const TilePlace place{7, 0};
    // ChooseSection rewrites the spec it is given into the tile's own, which is why each call gets
    // a copy of world.
    ASSERT_TRUE(host::graph::ChooseSection(tile, &grid, &place, false, warning, error)) << error;
    EXPECT_TRUE(warning.empty()) << warning;
    // 65536 steps over 8 columns are 8192, so 8193 samples; over 16 rows they are 4096, so 4097.
    EXPECT_EQ(tile.Width(), 8193);
    EXPECT_EQ(tile.Height(), 4097);
    EXPECT_EQ(tile.tileName, "tile-7-0");
    // Tiles are 4096 / 8 = 512 wide and 4096 / 16 = 256 high. Column 7 starts at 7 * 512 = 3584,
    // and row 0, the northernmost, at 4096 - 256 = 3840. These values are exact in float and
    // double, so both forms compare equal.
    const std::array<float, 4> section = {3584.0f, 3840.0f, 4096.0f, 4096.0f};
    EXPECT_EQ(tile.extent, section);
    const std::array<double, 4> place7 = {3584.0, 3840.0, 4096.0, 4096.0};
    EXPECT_EQ(tile.Place(), place7);

    // Tiles larger than a run builds, a grid that does not join exactly
    // (refused, then accepted with a warning), and half a request.
    struct Case {
        float x1;
        int32_t resolution;
        TileGrid grid;
        bool acceptRounding;
        bool ok;
        const char* says;
    };
    // Two tiles a side still leave 32769 samples each. The middle two differ only in
    // acceptRounding, which turns the refusal into a warning. In the last, the counts suit (tiles
    // of 513) and the extent alone is to blame.
    const Case cases[] = {
        {4096.0f, 65537, {2, 2}, false, false, "larger than one run builds"},
        {4096.0f, 4089, {8, 8}, false, false, "2^k + 1"},
        {4096.0f, 4089, {8, 8}, true, true, "only to within the rounding"},
        {3000.7f, 4097, {8, 8}, false, false, "does not divide evenly"},
    };
    for (const Case& c : cases) {
        host::graph::WorldSpec w = world;
        w.extent[2] = c.x1;
        w.extent[3] = c.x1;
        w.resolution = c.resolution;
        const TilePlace first{0, 0};
        // The strings are shared by all cases; text left from an earlier one could otherwise
        // satisfy the search below.
        warning.clear();
        error.clear();
        EXPECT_EQ(host::graph::ChooseSection(w, &c.grid, &first, c.acceptRounding, warning, error), c.ok) << c.says;
        EXPECT_NE((c.ok ? warning : error).find(c.says), std::string::npos) << warning << error;
    }
    host::graph::WorldSpec half = world;
    // A grid without a place does not say which tile to build, so it is refused instead of falling
    // back to the whole world.
    EXPECT_FALSE(host::graph::ChooseSection(half, &grid, nullptr, false, warning, error));
    EXPECT_NE(error.find("--tiles needs --tile"), std::string::npos) << error;
}
