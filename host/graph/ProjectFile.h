// The host's own project file: the graph it was built from, and for each
// device its settings (Device::Save) and its last full-build results
// (Device::SaveOutputs). Opening a project restores every device with Load
// and LoadOutputs, so that built devices need not compute again.
//
// Layout (all numbers little-endian):
//   "HXPF"  4 bytes
//   3       1 byte, format version (2: the same without the plug-in
//           records, still read; 1: without the checksum, refused)
//   u32 n + n bytes   the graph as JSON text (the graph file format), naming
//                     every plug-in and, for each device made by a plug-in,
//                     the one it came from: by its folder relative to the
//                     project where it can be (else in full) and its name
//                     without width and suffix ("../build/Terraces"), so
//                     that each width's host finds its own file
//   u32 n + n bytes   the plug-in records as JSON: for each plug-in the
//                     graph names, what identifies the file each width's
//                     host loaded when saving (the saving host's width):
//                       [{"name": "../build/Terraces",
//                         "files": {"64": {"path": "../build/Terraces64.so",
//                                          "full": "/home/me/build/Terraces64.so",
//                                          "size": 123456, "crc32": 305419896}}}]
//   u32 count         number of devices
//   per device, in the graph's order:
//     u32 n + n bytes   device name
//     u32 n + n bytes   settings form
//     u32 n + n bytes   outputs form
//   "HXPE"  4 bytes, end mark (a truncated file is refused)
//   u32     CRC-32 (zlib's) of every byte before it, checked before any
//           other field is read: a damaged file is refused whole
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Device;

namespace host::graph {

struct SavedDevice {
    std::string name;
    std::string settings;  // what Save wrote
    std::string outputs;   // what SaveOutputs wrote
};

// The file one width's host loaded for a plug-in when it saved the project.
struct PluginFileRecord {
    int bits = 64;       // the width of the host (and the file)
    std::string path;    // relative to the project's folder, or in full
    std::string full;    // in full, as it was when saving
    uint64_t size = 0;
    uint32_t crc32 = 0;  // zlib's CRC-32 of the whole file
};

// What a project records of a plug-in its graph names.
struct PluginRecord {
    std::string name;  // as the project's graph names it
    std::vector<PluginFileRecord> files;
    // The file of that width, or null.
    const PluginFileRecord* File(int bits) const;
};

struct ProjectData {
    int version = 3;  // the format version read (2: no plug-in records)
    std::string graphJson;
    std::vector<PluginRecord> plugins;
    std::vector<SavedDevice> devices;
    // The record of the plug-in the graph names `name`, or null.
    const PluginRecord* Plugin(const std::string& name) const;
};

// The size and CRC-32 of a file; false when it cannot be read.
bool IdentifyFile(const std::string& path, uint64_t& size, uint32_t& crc32);

// Writes the project to a temporary file and renames it over `path`.
bool WriteProject(const std::string& path, const ProjectData& project, std::string& error);
// Reads a whole project file; messages name `path` and what is wrong.
bool ReadProject(const std::string& path, ProjectData& project, std::string& error);
// Parses project bytes (messages name `path`).
bool ParseProject(const std::string& bytes, const std::string& path, ProjectData& project,
                  std::string& error);

// Runs Save and SaveOutputs of a device into `saved` (name left alone).
bool CaptureDevice(Device* device, SavedDevice& saved, std::string& error);
// Runs Load and then LoadOutputs with the saved forms. The message says
// which of the two refused.
bool RestoreDevice(Device* device, const SavedDevice& saved, std::string& error);

}  // namespace host::graph
