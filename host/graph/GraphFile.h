// The JSON graph file: which plug-in or plug-ins to load, the world section
// and its resolution, the build mode, the devices (by tag, with a name the
// file uses to refer to them) and the connections between their named ports.
//
//   {
//     "plugin": "Demo Nodes64.so",
//     "world": { "extent": [0, 0, 100, 100], "resolution": 512, "heightScale": 1 },
//     "mode": "full",
//     "devices": [
//       { "name": "noise", "tag": "EXSG", "parameters": { "Roughness": 0.8 } },
//       { "name": "invert", "tag": "EXIV", "label": "Invert" },
//       { "name": "out", "tag": "EXSO" }
//     ],
//     "connections": [
//       { "from": "noise", "to": "invert" },
//       { "from": "invert", "to": "out" }
//     ]
//   }
//
// A port is named "device" (its first output, or its first input), or
// "device.PORT" where PORT is an output or input name, "output N" or
// "input N" (counting from 0), "Mask Input", "Coordinate Input", or the name
// of one of the device's parameters (its parameter port).
//
// Devices of several plug-ins: "plugins": ["Demo Nodes64.so", "Terraces64.so"]
// in place of "plugin". A device's tag is looked for in all of them; a
// device whose tag two of them offer says which it comes from, with
// "plugin": "Terraces64.so" (one of the listed files, by its text or by its
// file name without folder and suffix).
//
// Reading checks everything that can be checked without the plug-in: the
// JSON itself, the shape and ranges of every field, unique device names,
// connections between devices that exist, and that the connections form no
// cycle. Every message names the file and the place in it.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/runtime/HostBuildContext.h"

namespace host::graph {

// The world section being built: extent x0, y0, x1, y1 (world units are
// metres) and the number of samples along its longer side; heightScale is
// the metres one unit of sample height stands for in the files GIS tools
// read.
struct WorldSpec {
    std::array<float, 4> extent{0.0f, 0.0f, 1.0f, 1.0f};
    int32_t resolution = 256;
    float heightScale = 1.0f;

    // A tile of a larger world (BuildTile): its samples per row and rows,
    // which its resolution does not give; where its files put it, on the
    // whole world's grid in double precision; and its name ("tile-C-R"),
    // which its files carry. Zero and empty for a whole world.
    int32_t tileWidth = 0, tileHeight = 0;
    std::array<double, 4> tilePlace{0.0, 0.0, 0.0, 0.0};
    std::string tileName;

    // Samples per row and rows: resolution along the longer side, the other
    // side in proportion (at least 2); a tile's own counts.
    int32_t Width() const;
    int32_t Height() const;
    // The extent as the section a build context and a project record take.
    runtime::WorldSection Section() const;
    // x0, y0, x1, y1 of the section as its files place it.
    std::array<double, 4> Place() const;
};

// The most samples along a side that one run builds; larger worlds (up to
// kMaxTiledResolution) are built in tiles.
constexpr int32_t kMaxResolution = 16384;
constexpr int32_t kMaxTiledResolution = (1 << 20) + 1;

struct DeviceSpec {
    std::string name;
    std::string tag;
    std::optional<std::string> label;
    std::optional<bool> enabled;
    std::optional<bool> bypass;
    std::optional<std::array<float, 2>> position;
    std::optional<int32_t> coordinateMode;
    // The plug-in the device comes from, as the file names it; empty:
    // whichever plug-in offers its tag.
    std::string plugin;
    // Parameter values by parameter name, in file order: numbers, or the
    // name of an enumeration value.
    std::vector<std::pair<std::string, nlohmann::json>> parameters;
};

// One end of a connection: a device name and the port text after the dot
// (empty for the device's default port).
struct Endpoint {
    std::string device;
    std::string port;
    std::string Text() const { return port.empty() ? device : device + "." + port; }
};

struct ConnectionSpec {
    Endpoint from;
    Endpoint to;
};

struct GraphSpec {
    std::string file;        // as given, for messages
    // The plug-in files, as written ("plugin" or "plugins"); none: the host's
    // default plug-in.
    std::vector<std::string> plugins;
    WorldSpec world;
    int32_t mode = 0;        // 0 full build, 1 preview, 2 third mode
    std::vector<DeviceSpec> devices;
    std::vector<ConnectionSpec> connections;

    // Index of the (first) device with that name, or -1. Devices are only
    // ever appended: the index of names grows with the list.
    int FindDevice(const std::string& name) const;

private:
    mutable std::unordered_map<std::string, int> byName_;
    mutable size_t indexed_ = 0;  // devices entered in byName_
};

// Parses and checks graph text; `fileName` is used in messages. On failure
// returns false with a message that names the file and the place.
bool ParseGraph(const std::string& text, const std::string& fileName, GraphSpec& graph,
                std::string& error);
// Reads a graph file from disk (messages name `path`).
bool ReadGraphFile(const std::string& path, GraphSpec& graph, std::string& error);
// The graph as JSON again, in the same format; ParseGraph reads it back.
nlohmann::json GraphToJson(const GraphSpec& graph);

// The plug-in a file or a graph's text names, whatever the width and the
// system: the file name without folder, library suffix and a final "64"
// ("Terraces64.so", "Terraces.dll" and "Terraces" all name "Terraces"). A
// plug-in's 64-bit file is NAME64, its 32-bit one NAME.
std::string PluginName(const std::string& text);
// Whether `name`, a plug-in as a graph names it, names the plug-in file
// `file`: the same text, or the same plug-in name (so that "Terraces64.so"
// also names the Windows "Terraces64.dll" and the 32-bit "Terraces.so").
bool NamesPlugin(const std::string& name, const std::string& file);

}  // namespace host::graph
