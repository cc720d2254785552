/*
 * Decides which part of a world one run builds, and cuts that part out as a tile when a grid is
 * given. ChooseSection leads: it checks that the grid divides the samples evenly, tests whether
 * the tiles would reproduce the whole world's coordinates bit for bit, cuts the tile and then
 * overwrites the world with it. The even-division check has to come first, because the later steps
 * divide by the tile counts without testing them. Coordinates are computed by one shared
 * single-precision function, so that comparisons reflect what devices see.
 */
#include "host/graph/Tiles.h"

#include <cstdlib>

namespace host::graph {

// Accepts digits only, without signs or spaces; a second comma lands in the second part and is
// refused. When only the second number is wrong, `a` has already been overwritten.
bool ParsePair(const std::string& text, int32_t least, int32_t& a, int32_t& b) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    auto number = [least](const std::string& part, int32_t& out) {
        // Nine digits reach at most 999999999, which fits int32_t, so neither strtol nor the cast
        // can overflow.
        if (part.empty() || part.size() > 9) return false;
        for (char c : part)
            if (c < '0' || c > '9') return false;
        const long value = std::strtol(part.c_str(), nullptr, 10);
        if (value < least) return false;
        out = static_cast<int32_t>(value);
        return true;
    };
    return number(text.substr(0, comma), a) && number(text.substr(comma + 1), b);
}

bool PowerOfTwoPlusOne(int64_t samples) {
    const int64_t steps = samples - 1;
    // A power of two shares no bit with the number below it: 4097 gives 4096 & 4095 = 0, while 6
    // gives 5 & 4 = 4. One sample gives 0 steps, which the first test refuses.
    return steps >= 1 && (steps & (steps - 1)) == 0;
}

bool CheckGrid(int32_t width, int32_t height, TileGrid grid, std::string& error) {
    auto side = [&error](const char* what, int32_t samples, int32_t tiles) {
        // Tested first, since the remainder below would divide by zero.
        if (tiles < 1) {
            error = std::string("the number of tiles per ") + what + " must be at least 1";
            return false;
        }
        // Tiles share edges, so steps are divided, not samples: 4097 samples in 4 tiles make 4096
        // / 4 = 1024 steps each. A side of 1 sample leaves no remainder either, and only the
        // second test refuses it.
        if ((samples - 1) % tiles != 0 || (samples - 1) / tiles < 1) {
            error = std::string("a ") + what + " of " + std::to_string(samples) + " samples does not cut into " +
                    std::to_string(tiles) + " tiles sharing their edge samples (" + std::to_string(samples) +
                    " - 1 must be a multiple of " + std::to_string(tiles) + ")";
            return false;
        }
        return true;
    };
    return side("row", width, grid.columns) && side("column", height, grid.rows);
}

// Relies on CheckGrid having passed. A side of 3073 in 3 columns gives tiles of 1025, which
// qualify, but 3072 steps are not a power of two, so the grid is refused.
bool ExactGrid(int32_t width, int32_t height, TileGrid grid, std::string& why) {
    const int32_t tileWidth = (width - 1) / grid.columns + 1;
    const int32_t tileHeight = (height - 1) / grid.rows + 1;
    for (int32_t samples : {width, height, tileWidth, tileHeight})
        if (!PowerOfTwoPlusOne(samples)) {
            why = "the world is " + std::to_string(width) + " x " + std::to_string(height) + " samples and its tiles " +
                  std::to_string(tileWidth) + " x " + std::to_string(tileHeight) +
                  "; tiles agree with the whole world to the bit only when every side is 2^k + 1 samples "
                  "(such as 4097, 8193 or 65537)";
            return false;
        }
    return true;
}

// Keep the order of operations: an algebraically equal form can round differently and would no
// longer match the devices. For the same reason the last sample, extent + from, need not equal
// `to` exactly.
float SampleCoordinate(int32_t i, int32_t n, float from, float to) {
    if (n <= 1) return from;
    const float extent = to - from;
    const float t = static_cast<float>(i) / static_cast<float>(n - 1);
    return t * extent + from;
}

bool CutTile(const runtime::WorldSection& whole, int32_t width, int32_t height, TileGrid grid, TilePlace place,
             Tile& tile, std::string& error) {
    if (!CheckGrid(width, height, grid, error)) return false;
    if (place.column < 0 || place.column >= grid.columns || place.row < 0 || place.row >= grid.rows) {
        error = "tile " + std::to_string(place.column) + "," + std::to_string(place.row) + " is outside the grid of " +
                std::to_string(grid.columns) + " x " + std::to_string(grid.rows) + " tiles (columns 0 to " +
                std::to_string(grid.columns - 1) + ", rows 0 to " + std::to_string(grid.rows - 1) + ")";
        return false;
    }
    tile.place = place;
    tile.width = (width - 1) / grid.columns + 1;
    tile.height = (height - 1) / grid.rows + 1;
    // Steps of width - 1 make neighbours overlap by one sample: tiles of 1025 start at columns 0,
    // 1024, 2048 and 3072.
    tile.firstColumn = place.column * (tile.width - 1);
    tile.firstRow = place.row * (tile.height - 1);
    // Heightfield rows count from the south; tile rows from the north.
    const int32_t west = tile.firstColumn;
    const int32_t east = west + tile.width - 1;
    // With 4097 rows in 4 tiles, tile row 0 spans heightfield rows 4096 down to 3072, and tile row
    // 3 spans 1024 down to 0.
    const int32_t north = height - 1 - tile.firstRow;
    const int32_t south = north - (tile.height - 1);
    // Neighbouring tiles compute their common edge from the same sample index, so both get the
    // same float.
    tile.section.x0 = SampleCoordinate(west, width, whole.x0, whole.x1);
    tile.section.x1 = SampleCoordinate(east, width, whole.x0, whole.x1);
    tile.section.y0 = SampleCoordinate(south, height, whole.y0, whole.y1);
    tile.section.y1 = SampleCoordinate(north, height, whole.y0, whole.y1);
    // Multiplies in double before dividing. n - 1 cannot be zero here, as CheckGrid refuses sides
    // of one sample.
    auto onGrid = [](double from, double to, int32_t i, int32_t n) { return from + (to - from) * i / (n - 1); };
    tile.x0 = onGrid(whole.x0, whole.x1, west, width);
    tile.x1 = onGrid(whole.x0, whole.x1, east, width);
    tile.y0 = onGrid(whole.y0, whole.y1, south, height);
    tile.y1 = onGrid(whole.y0, whole.y1, north, height);
    return true;
}

// Adds the two axes instead of visiting every sample, because x depends only on the column and y
// only on the row.
int64_t DifferingCoordinates(const runtime::WorldSection& whole, int32_t width, int32_t height, TileGrid grid) {
    // Along one axis: every tile's samples against the whole's, tile by tile.
    auto axis = [](int32_t samples, int32_t tiles, float from, float to) {
        const int32_t steps = (samples - 1) / tiles;
        int64_t differing = 0;
        for (int32_t t = 0; t < tiles; ++t) {
            const float first = SampleCoordinate(t * steps, samples, from, to);
            const float last = SampleCoordinate((t + 1) * steps, samples, from, to);
            // Both ends are included, so an inner edge is compared once for each tile holding it:
            // 9 samples in 2 tiles make 10 comparisons. The float test is exact on purpose.
            for (int32_t i = 0; i <= steps; ++i)
                if (SampleCoordinate(i, steps + 1, first, last) != SampleCoordinate(t * steps + i, samples, from, to))
                    ++differing;
        }
        return differing;
    };
    return axis(width, grid.columns, whole.x0, whole.x1) + axis(height, grid.rows, whole.y0, whole.y1);
}

// The cheap test on sizes goes first; coordinates are compared one by one only when it passes.
bool JoinsExactly(const runtime::WorldSection& whole, int32_t width, int32_t height, TileGrid grid, std::string& why) {
    if (!ExactGrid(width, height, grid, why)) return false;
    const int64_t differing = DifferingCoordinates(whole, width, height, grid);
    if (differing == 0) return true;
    why = std::to_string(differing) + " of the tiles' sample coordinates differ from the whole world's: its extent "
          "does not divide evenly in single precision";
    return false;
}

// `world` is changed only after every check has passed, so a refusal leaves it intact.
bool ChooseSection(WorldSpec& world, const TileGrid* grid, const TilePlace* place, bool acceptRounding,
                   std::string& warning, std::string& error) {
    const int32_t width = world.Width(), height = world.Height();
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " samples";
    // Grid and place come as a pair; one without the other is an error, and neither means the
    // whole world.
    if (!grid || !place) {
        if (grid || place) {
            error = grid ? "--tiles needs --tile COLUMN,ROW, the tile to build" : "--tile needs --tiles COLUMNS,ROWS";
            return false;
        }
        if (width > kMaxResolution || height > kMaxResolution) {
            error = "the world of " + size + " is larger than one run builds (" + std::to_string(kMaxResolution) +
                    " a side): build it in tiles (hxhost tiles GRAPH --tiles COLUMNS,ROWS --out FOLDER)";
            return false;
        }
        return true;
    }
    if (!CheckGrid(width, height, *grid, error)) {
        // The right side is built from the old `error` before the assignment, so CheckGrid's
        // reason ends the message.
        error = "the world of " + size + " cannot be cut into " + std::to_string(grid->columns) + " x " +
                std::to_string(grid->rows) + " tiles: " + error;
        return false;
    }
    std::string why;
    if (!JoinsExactly(world.Section(), width, height, *grid, why)) {
        if (!acceptRounding) {
            error = why + "; --accept-rounding builds such tiles anyway";
            return false;
        }
        warning = why + "; the tiles agree with the whole world only to within the rounding of world coordinates";
    }
    Tile tile;
    if (!CutTile(world.Section(), width, height, *grid, *place, tile, error)) return false;
    // The limit applies to the tile, not the world, which is how worlds beyond kMaxResolution can
    // be built.
    if (tile.width > kMaxResolution || tile.height > kMaxResolution) {
        error = "tiles of " + std::to_string(tile.width) + " x " + std::to_string(tile.height) +
                " samples are larger than one run builds (" + std::to_string(kMaxResolution) +
                " a side): cut the world into more tiles";
        return false;
    }
    // Has to follow the last use of world.Section(): the tile's extent now takes the place of the
    // whole world's.
    world.extent = {tile.section.x0, tile.section.y0, tile.section.x1, tile.section.y1};
    // The longer side stands as the resolution; the exact sample counts follow separately, as
    // tiles need not be square.
    world.resolution = tile.width > tile.height ? tile.width : tile.height;
    world.tileWidth = tile.width;
    world.tileHeight = tile.height;
    world.tilePlace = {tile.x0, tile.y0, tile.x1, tile.y1};
    world.tileName = TileName(*place);
    return true;
}

std::string TileName(TilePlace place) {
    return "tile-" + std::to_string(place.column) + "-" + std::to_string(place.row);
}

}  // namespace host::graph
