// Turns a graph file into live devices in a host::graph::Graph: each device made
// from the descriptor of its tag (the types the plug-ins list first, then
// the host's own devices), its settings applied, its ports connected by name.
// Every name that does not fit the devices (tag, parameter, port) and every
// link the ports refuse is reported with the file, device and port.
#pragma once

#include <string>
#include <vector>

#include "host/graph/Graph.h"
#include "host/graph/GraphFile.h"

namespace host::graph {

// The loaded types: the device types a graph may name, each with the
// plug-in file it comes from.
class TypeList {
public:
    // Adds the device types of one source: a plug-in file, or "" for the
    // host's own devices (which a plug-in's type of the same tag hides). A
    // tag a source lists twice counts once.
    void Add(const std::vector<DeviceDescriptor>& descriptors, const std::string& source = "");
    // The type a device of `tag` is made from. With `plugin` empty: the one
    // plug-in that offers the tag, or else the host's own device; a tag two
    // plug-ins offer is refused with both files. Otherwise only the plug-in
    // file that `plugin` names (NamesPlugin). Null, with the reason in
    // `problem`, when there is none.
    const DeviceDescriptor* Find(const std::string& tag, const std::string& plugin,
                                 std::string& problem) const;
    // The plug-in file a type found here comes from; "" for the host's own.
    const std::string& SourceOf(const DeviceDescriptor* type) const;
    // "EXIV (Inverter), EXSG (...), ..." for messages.
    std::string Describe() const;

private:
    struct Entry {
        DeviceDescriptor type;
        std::string source;
    };
    std::vector<Entry> entries_;
};

// Readable names of a port type mask ("heightfield", "value", "point").
std::string DescribeTypeMask(int32_t typeMask);

// Creates every device of the graph (node ids in `nodes`, in file order).
// On failure the devices made so far stay in `graph` for it to delete.
bool CreateDevices(const GraphSpec& spec, const TypeList& types, Graph& graph,
                   std::vector<NodeId>& nodes, std::string& error);
// Applies label, switches, position, coordinate mode and parameter values.
bool ApplySettings(const GraphSpec& spec, Graph& graph, const std::vector<NodeId>& nodes,
                   std::string& error);
// Connects the graph's links, resolving port names on the live devices.
bool ConnectPorts(const GraphSpec& spec, Graph& graph, const std::vector<NodeId>& nodes,
                  std::string& error);

// A resolved input port of a device: how Graph names it, and its text.
struct ResolvedInput {
    InputRef ref;
    Port* port = nullptr;
    std::string name;
};
bool ResolveInput(Device* device, const std::string& text, ResolvedInput& out, std::string& problem);
bool ResolveOutput(Device* device, const std::string& text, int32_t& index, std::string& problem);

}  // namespace host::graph
