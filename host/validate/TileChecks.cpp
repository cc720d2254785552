// The tiles check: a device type builds a section and each tile of it, and
// every tile's samples must be the whole section's samples of that part.
// Inputs (primary and mask) come from a source of the host's own whose
// heights depend on the world point alone, so a filter is judged on an
// input that joins.
#include "host/validate/TileChecks.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "contract/BuildContext.h"
#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "host/graph/Graph.h"
#include "host/graph/GraphRun.h"
#include "host/graph/Tiles.h"
#include "host/runtime/HostBuildContext.h"
#include "host/validate/Rig.h"
#include "kit/Heightfields.h"
#include "kit/Kinds.h"

namespace host::validate {

namespace {

// Heights from the bits of each sample's world point: any difference of
// the points shows, and the same point always gets the same height.
class WorldSource : public Generator {
public:
    // The tag, factory and deleter are the same as in SourceDescriptor; change them together. The
    // 5 bytes copied are four letters and the terminating zero.
    WorldSource() {
        factory = &Create;
        deleter = &Delete;
        std::memcpy(tag, "HXWS", 5);
        SetupPorts(0, 1, PacketHeightfield);
    }
    const char* GetName() override { return "World Source"; }
    const char* GetDescription() override { return "Sends heights that depend on the world point alone"; }

    bool Compute(BuildContext* context) override {
        HXPacket* packet = hxkit::CreateHeightfield(context);
        if (!packet) return false;
        HeightfieldPayload* field = packet->Heightfield();
        for (int32_t r = 0; r < field->height; ++r)
            for (int32_t c = 0; c < field->width; ++c) {
                // The column is the x and the row the y of the pixel. The context holds the
                // section being built, so a tile's sample gets the world point it has in the
                // whole.
                const Float2 at = PixelToWorld(context, Float2{static_cast<float>(c), static_cast<float>(r)});
                uint32_t x = 0, y = 0;
                std::memcpy(&x, &at.x, 4);
                std::memcpy(&y, &at.y, 4);
                // x fills the upper 32 bits and y the lower, so different points give different
                // words. The mixing steps that follow can each be undone, so the words stay
                // different until the cut to 24 bits below.
                uint64_t bits = (uint64_t{x} << 32 | y) ^ seed;
                bits = (bits ^ (bits >> 31)) * 0xBF58476D1CE4E5B9ull;
                bits ^= bits >> 29;
                // The shift leaves 24 bits, 0 to 16777215, which a float holds exactly, and the
                // factor is 2^-24. Heights therefore lie in [0, 1) and no rounding takes part:
                // 8388608 gives 0.5.
                field->samples[static_cast<size_t>(r) * static_cast<size_t>(field->width) + static_cast<size_t>(c)] =
                    static_cast<float>(bits >> 40) * (1.0f / 16777216.0f);
            }
        StoreData(packet, 0, context);
        return true;
    }

    static Device* HX_CALL Create() { return new WorldSource; }
    static void HX_CALL Delete(Device* device) { delete device; }

    // BuildPart sets this after adding the node and before the run; the whole and its tiles must
    // get the same value.
    uint64_t seed = 1;
};

DeviceDescriptor SourceDescriptor() {
    DeviceDescriptor d;
    // Members not set below are then zero instead of whatever was on the stack.
    std::memset(&d, 0, sizeof d);
    std::memcpy(d.tag, "HXWS", 5);
    d.factory = &WorldSource::Create;
    d.deleter = &WorldSource::Delete;
    std::strcpy(d.name, "World Source");
    d.kind = KindGenerator;
    return d;
}

// One output's heightfield samples after a build (empty when it holds none).
struct Plane {
    // Holds a copy of the samples, because the graph that made them is gone when BuildPart
    // returns.
    int32_t width = 0, height = 0;
    std::vector<float> samples;  // row 0 the south row, as the heightfield keeps it
};

// Builds the device over `section` at width x height samples, its inputs
// from world sources; false with the reason.
bool BuildPart(const DeviceDescriptor& descriptor, uint64_t seed, const runtime::WorldSection& section,
               int32_t width, int32_t height, std::vector<Plane>& planes, std::string& problem) {
    // A graph and devices of its own for each part, so that no state carries over from the whole
    // to a tile or between tiles.
    graph::Graph graph;
    const graph::NodeId target = graph.Add(descriptor);
    if (target < 0) {
        problem = "the factory gave no device";
        return false;
    }
    Device* device = graph.Get(target);
    // Each input gets its own source node, all with one seed, so the inputs carry the same
    // heights. The cast holds because SourceDescriptor's factory makes a WorldSource.
    auto feed = [&](graph::InputRef input) {
        const graph::NodeId node = graph.Add(SourceDescriptor());
        static_cast<WorldSource*>(graph.Get(node))->seed = seed;
        return graph.Connect(node, 0, target, input);
    };
    for (int32_t i = 0; i < device->InputCount(); ++i) {
        const Port* input = device->GetInput(i);
        // A type mask of 0 counts as no restriction. An input that takes other packets only stays
        // unconnected.
        if (!input || (input->typeMask != 0 && (input->typeMask & PacketHeightfield) == 0)) continue;
        if (!feed(graph::PrimaryInput(i))) {
            problem = "input " + std::to_string(i) + " refused a heightfield source";
            return false;
        }
    }
    if (device->maskInput) feed(graph::MaskInput());

    runtime::HostBuildContext context;
    // SetGeometry takes a single size, so it gets the longer side and the true sides are set after
    // it: a part of 17 x 65 samples passes 65, then sets width 17.
    context.SetGeometry(section, width > height ? width : height);
    context.width = width;
    context.height = height;
    runtime::Project& project = graph.GetProject();
    project.SetCurrentExtent(project.AddExtent(section, width > height ? width : height));
    graph::GraphRun run(graph, context);
    run.Build(target);
    run.RethrowOutOfMemory();
    const int32_t answer = run.ResultOf(target, ModeFull);
    if (answer != BuildDone) {
        problem = "Build answers " + BuildAnswer(answer);
        return false;
    }
    // Adds a plane even for a missing packet or another type, so that the index in `planes` stays
    // the output's number, by which TileCoherence pairs the whole with the tile.
    auto take = [&planes](HXPacket* packet) {
        Plane plane;
        if (packet && packet->GetType() == PacketHeightfield) {
            const HeightfieldPayload* field = packet->Heightfield();
            plane.width = field->width;
            plane.height = field->height;
            if (field->samples)
                plane.samples.assign(field->samples, field->samples + static_cast<size_t>(field->width) * field->height);
        }
        planes.push_back(std::move(plane));
    };
    // An output device hands its packet over through GetOutputData, and the packet is released
    // only after its samples are copied. Other devices leave theirs in the ports' full-mode slots.
    if (device->GetKind() == KindOutput) {
        HXPacket* packet = device->GetOutputData(ModeFull);
        take(packet);
        if (packet) packet->SetInUse(false);
    } else {
        for (int32_t i = 0; i < device->OutputCount(); ++i) {
            OutputPort* port = device->GetOutput(i);
            take(port ? port->slots[ModeFull] : nullptr);
        }
    }
    return true;
}

// Nine significant digits tell any two different floats apart, so a difference in the last bit
// shows in the note: 0.1f prints as 0.100000001.
std::string Text(float value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    return buffer;
}

}  // namespace

Outcome TileCoherence(const DeviceDescriptor& descriptor, uint64_t seed, bool& coherent) {
    // Cleared first, so that every return but the last leaves it false. A device that is not
    // coherent still gives a Pass, so a caller has to read this flag and not the outcome.
    coherent = false;
    // 65 x 65 samples, one metre apart, away from the origin: every tile's
    // world points are the whole section's to the bit (checked below), so
    // only the device can make the parts differ.
    runtime::WorldSection whole;
    whole.x0 = -32.0f;
    whole.y0 = 96.0f;
    whole.x1 = 32.0f;
    whole.y1 = 160.0f;
    const int32_t size = 65;
    // The 64 steps between 65 samples divide evenly by 2, 4 and 8. With shared edges a side of a
    // tile has 33, 17 or 9 samples, or all 65 where the grid does not cut it.
    const graph::TileGrid grids[] = {{2, 2}, {4, 1}, {1, 8}};
    // Tested before any build: the sources hash the bits of the world points, so a coordinate off
    // by one bit would change the input and put the blame on the device.
    for (const graph::TileGrid& grid : grids)
        if (graph::DifferingCoordinates(whole, size, size, grid) != 0)
            return Outcome::Fail("the check's own section does not cut into exact tiles");

    std::vector<Plane> all;
    std::string problem;
    if (!BuildPart(descriptor, seed, whole, size, size, all, problem))
        return Outcome::Fail("the whole section of 65 x 65 samples: " + problem);
    int tiles = 0;
    for (const graph::TileGrid& grid : grids)
        for (int32_t row = 0; row < grid.rows; ++row)
            for (int32_t column = 0; column < grid.columns; ++column) {
                graph::Tile tile;
                std::string error;
                graph::CutTile(whole, size, size, grid, {column, row}, tile, error);
                const std::string which = "tile " + std::to_string(column) + "," + std::to_string(row) + " of " +
                                          std::to_string(grid.columns) + " x " + std::to_string(grid.rows);
                std::vector<Plane> part;
                if (!BuildPart(descriptor, seed, tile.section, tile.width, tile.height, part, problem))
                    return Outcome::Fail(which + ": " + problem);
                ++tiles;
                // Only outputs that hold samples in both builds are compared.
                for (size_t o = 0; o < all.size() && o < part.size(); ++o) {
                    const Plane& a = all[o];
                    const Plane& p = part[o];
                    if (a.samples.empty() || p.samples.empty()) continue;
                    // The loops below index the whole plane with the tile's offsets, so the sizes
                    // must agree before any sample is read.
                    if (p.width != tile.width || p.height != tile.height)
                        return Outcome::Fail(which + ": output " + std::to_string(o) + " is " + std::to_string(p.width) +
                                             " x " + std::to_string(p.height) + " samples, not the tile's " +
                                             std::to_string(tile.width) + " x " + std::to_string(tile.height));
                    // Heightfield rows count from the south, tiles from the north.
                    const int32_t south = size - tile.firstRow - tile.height;
                    // A tile at row 0 from the north with 33 rows has `south` 65 - 0 - 33 = 32, so
                    // its row 0 is row 32 of the whole and its row 32 is row 64. The tile below
                    // it, from row 32, has `south` 0.
                    for (int32_t r = 0; r < p.height; ++r)
                        for (int32_t c = 0; c < p.width; ++c) {
                            const float mine = p.samples[static_cast<size_t>(r) * p.width + c];
                            const float theirs =
                                a.samples[static_cast<size_t>(south + r) * a.width + tile.firstColumn + c];
                            // Compares bits, not values: equal NaNs match, and 0 differs from -0.
                            // The first difference ends the check.
                            if (std::memcmp(&mine, &theirs, 4) != 0)
                                return Outcome::Pass(
                                    "not tile-coherent: " + which + ", output " + std::to_string(o) + ": sample " +
                                    std::to_string(tile.firstColumn + c) + "," + std::to_string(south + r) + " is " +
                                    Text(mine) + " in the tile and " + Text(theirs) +
                                    " in the whole section: a world built in tiles shows seams");
                        }
                }
            }
    coherent = true;
    return Outcome::Pass("tile-coherent: " + std::to_string(tiles) + " tiles in three grids join the whole section of 65 x 65 samples");
}

Outcome CheckTiles(const Subject& subject) {
    if (const auto skip = CannotFeed(subject)) return *skip;
    // The flag is not used further here; the note in the outcome tells which kind of device it is.
    bool coherent = false;
    return TileCoherence(subject.Descriptor(), subject.seed, coherent);
}

}  // namespace host::validate
