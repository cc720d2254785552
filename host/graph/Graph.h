// A graph of devices as the host keeps it: devices made through their
// descriptors' factories and destroyed through their deleters, links made
// and dropped through the ports' own virtual operations, and builds that run
// every device upstream of a target first.
//
// Usage:
//   host::graph::Graph graph;
//   auto noise = graph.Add(descriptorOfNoise);     // node ids, -1 on failure
//   auto invert = graph.Add(descriptorOfInverter);
//   graph.Connect(noise, 0, invert);               // output 0 -> input 0
//   graph.BuildOrder(invert);                      // {noise, invert}
//
// Devices are touched only through their virtual operations and their
// public members, so plug-in devices and the host's own devices mix freely.
// Every device gets the graph's project record and a fresh deviceId.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "contract/DeviceDescriptor.h"
#include "host/runtime/Project.h"

namespace host::graph {

using NodeId = int32_t;

// Which input of a device a link feeds.
enum class InputKind { Primary, Mask, Coordinate, Parameter };
struct InputRef {
    InputKind kind = InputKind::Primary;
    int32_t index = 0;  // input number or parameter number; unused for mask and coordinate
};
inline InputRef PrimaryInput(int32_t index = 0) { return InputRef{InputKind::Primary, index}; }
inline InputRef MaskInput() { return InputRef{InputKind::Mask, 0}; }
inline InputRef CoordinateInput() { return InputRef{InputKind::Coordinate, 0}; }
inline InputRef ParameterInput(int32_t index) { return InputRef{InputKind::Parameter, index}; }

class Graph {
public:
    Graph();
    // Disconnects and deletes every device.
    ~Graph();
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    runtime::Project& GetProject() { return project_; }

    // Creates a device with the descriptor's factory; -1 when there is no
    // factory or it gave nothing. The device is deleted with the
    // descriptor's deleter (or the device's own when that is null).
    NodeId Add(const DeviceDescriptor& descriptor);
    // The device of a node, or null for an unknown id.
    Device* Get(NodeId node) const;
    // The node holding a device, or -1.
    NodeId Find(const Device* device) const;
    // Live node ids in creation order.
    std::vector<NodeId> Nodes() const;

    // Links output `output` of `from` to an input of `to`: the input is
    // disconnected first, then the output port's Connect links both, and the
    // project records the link. False (nothing changed) for unknown nodes or
    // ports, a link that would close a cycle, or when Connect refuses it.
    bool Connect(NodeId from, int32_t output, NodeId to, InputRef input = PrimaryInput());
    // Drops the link feeding an input (its Disconnect); false for unknown
    // nodes or ports.
    bool Disconnect(NodeId to, InputRef input = PrimaryInput());
    // Disconnects every port of the device, then deletes it.
    bool Remove(NodeId node);

    // The devices `node` depends on, upstream first, ending with node.
    std::vector<NodeId> BuildOrder(NodeId node) const;
    // The build orders of `nodes` one after another, each device once (at
    // its first place); linear in the size of the graph.
    std::vector<NodeId> BuildOrder(const std::vector<NodeId>& nodes) const;

private:
    struct Entry {
        Device* device = nullptr;
        DeviceDeleter deleter = nullptr;
    };
    Port* InputPort(Device* device, InputRef input) const;
    std::vector<NodeId> Feeders(NodeId node) const;
    std::vector<NodeId> Consumers(NodeId node) const;
    void Visit(const std::vector<NodeId>& starts, std::vector<char>& done, std::vector<NodeId>& order) const;
    // Whether `upstream` feeds `downstream`, directly or through others.
    bool Feeds(NodeId upstream, NodeId downstream) const;

    runtime::Project project_;
    std::vector<Entry> entries_;  // index = node id; removed entries are null
    std::unordered_map<const Device*, NodeId> nodeOf_;
    bool disconnected_ = false;  // a port was disconnected since the last link
    // Marks of the searches in Feeds: the stamp of the last search that
    // reached each node.
    mutable std::vector<uint64_t> seenUp_, seenDown_;
    mutable uint64_t searches_ = 0;
};

}  // namespace host::graph
