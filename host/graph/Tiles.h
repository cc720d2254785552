// Cutting a world section into tiles that share their edge samples.
//
// A section of width x height samples is a grid of points; a grid of
// columns x rows tiles cuts it along sample columns and rows, so that
// neighbouring tiles both hold the samples of their common edge and a tile
// is (width - 1) / columns + 1 samples wide. Tiles are counted like the
// pixels of the files: column 0 on the west, row 0 on the north.
//
// A tile is built as a section of its own. Devices compute the world
// coordinates of sample c as c / (w - 1) * extent + origin in single
// precision, so the tile's section is made of the whole section's world
// coordinates of its first and last samples, computed that way. The tile's
// samples then lie where the whole section's do, to the bit when w - 1 of
// the world and of the tile are powers of two (ExactGrid); elsewhere they
// may differ by the rounding of the coordinates.
#pragma once

#include <cstdint>
#include <string>

#include "host/graph/GraphFile.h"
#include "host/runtime/HostBuildContext.h"

namespace host::graph {

struct TileGrid {
    int32_t columns = 1;
    int32_t rows = 1;
    int32_t Count() const { return columns * rows; }
};

struct TilePlace {
    int32_t column = 0;
    int32_t row = 0;
};

// One tile of a section.
struct Tile {
    TilePlace place;
    int32_t width = 0;        // samples per row
    int32_t height = 0;       // rows
    int32_t firstColumn = 0;  // the whole section's sample column of the tile's west edge
    int32_t firstRow = 0;     // the whole section's row (from the north) of its north edge
    // What the tile is built over: corners in the whole section's single
    // precision world coordinates.
    runtime::WorldSection section;
    // Where its files put it: the whole section's grid in double precision,
    // x0 + i * (x1 - x0) / (width - 1), so that a tile's georeferencing is
    // exactly that of its part of the whole.
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
};

// Reads "A,B" (two whole numbers, at least `least` each).
bool ParsePair(const std::string& text, int32_t least, int32_t& a, int32_t& b);

// True when samples - 1 is a power of two (2, 3, 5, 9, ..., 65537).
bool PowerOfTwoPlusOne(int64_t samples);

// Whether a section of width x height samples can be cut into the grid:
// every side divides into equal tiles of at least 2 samples. False with the
// reason.
bool CheckGrid(int32_t width, int32_t height, TileGrid grid, std::string& error);
// Whether the tiles agree with the whole section to the bit: the section's
// sides and the tiles' sides are 2^k + 1 samples. False with the reason.
bool ExactGrid(int32_t width, int32_t height, TileGrid grid, std::string& why);

// How many of the tiles' sample coordinates (x of every tile column, y of
// every tile row) differ from the whole section's, as devices compute them;
// 0 on an exact grid over most extents, but an extent whose corners round
// awkwardly can still differ somewhere. CheckGrid must hold.
int64_t DifferingCoordinates(const runtime::WorldSection& whole, int32_t width, int32_t height, TileGrid grid);

// ExactGrid and no differing coordinate: the tiles of the grid join the
// whole section to the bit (for tile-coherent devices). False with the
// reason.
bool JoinsExactly(const runtime::WorldSection& whole, int32_t width, int32_t height, TileGrid grid, std::string& why);

// The part of a graph's world that one run builds. Without a grid: the
// whole world, at most kMaxResolution samples a side. With one: the tile at
// `place`, which becomes the world built (its section, samples, place and
// name); a grid whose tiles would not join exactly is refused unless
// `acceptRounding`, and then `warning` says so. False with the reason.
bool ChooseSection(WorldSpec& world, const TileGrid* grid, const TilePlace* place, bool acceptRounding,
                   std::string& warning, std::string& error);

// The tile at `place` of the grid over a section of width x height samples
// (CheckGrid must hold); false when the place is outside the grid.
bool CutTile(const runtime::WorldSection& whole, int32_t width, int32_t height, TileGrid grid, TilePlace place,
             Tile& tile, std::string& error);

// The world coordinate of sample i of n along [from, to], as a device
// computes it: i / (n - 1) * (to - from) + from, in single precision.
float SampleCoordinate(int32_t i, int32_t n, float from, float to);

// "tile-C-R": what a tile's files are named by.
std::string TileName(TilePlace place);

}  // namespace host::graph
