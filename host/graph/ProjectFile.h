// The host's own project file: the graph it was built from, and for each
// device its settings (Device::Save) and its last full-build results
// (Device::SaveOutputs). Opening a project restores every device with Load
// and LoadOutputs, so that built devices need not compute again.
//
// Layout (all numbers little-endian):
//   "HXPF"  4 bytes
//   2       1 byte, format version (1: the same without the checksum,
//           refused)
//   u32 n + n bytes   the graph as JSON text (the graph file format), naming
//                     every plug-in file by its full path and, for each device
//                     made by a plug-in, the file it came from
//   u32 count         number of devices
//   per device, in the graph's order:
//     u32 n + n bytes   device name
//     u32 n + n bytes   settings form
//     u32 n + n bytes   outputs form
//   "HXPE"  4 bytes, end mark (a truncated file is refused)
//   u32     CRC-32 (zlib's) of every byte before it, checked before any
//           other field is read: a damaged file is refused whole
#pragma once

#include <string>
#include <vector>

class Device;

namespace host::graph {

struct SavedDevice {
    std::string name;
    std::string settings;  // what Save wrote
    std::string outputs;   // what SaveOutputs wrote
};

struct ProjectData {
    std::string graphJson;
    std::vector<SavedDevice> devices;
};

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
