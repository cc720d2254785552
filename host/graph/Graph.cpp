#include "host/graph/Graph.h"

#include "contract/BuildContext.h"
#include "contract/Device.h"
#include "host/services/HostServices.h"

namespace host {

Graph::Graph() = default;

Graph::~Graph() {
    for (NodeId node = 0; node < static_cast<NodeId>(entries_.size()); ++node) Remove(node);
}

NodeId Graph::Add(const DeviceDescriptor& descriptor) {
    if (!descriptor.factory) return -1;
    Device* device = descriptor.factory();
    if (!device) return -1;
    device->project = project_.Record();
    GlobalAccess* services = HostServices::Instance().Table();
    device->deviceId = services->NewDeviceId ? services->NewDeviceId() : 0;
    Entry entry;
    entry.device = device;
    entry.deleter = descriptor.deleter ? descriptor.deleter : device->deleter;
    entries_.push_back(entry);
    return static_cast<NodeId>(entries_.size()) - 1;
}

Device* Graph::Get(NodeId node) const {
    if (node < 0 || node >= static_cast<NodeId>(entries_.size())) return nullptr;
    return entries_[static_cast<size_t>(node)].device;
}

NodeId Graph::Find(const Device* device) const {
    if (!device) return -1;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].device == device) return static_cast<NodeId>(i);
    return -1;
}

std::vector<NodeId> Graph::Nodes() const {
    std::vector<NodeId> nodes;
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].device) nodes.push_back(static_cast<NodeId>(i));
    return nodes;
}

Port* Graph::InputPort(Device* device, InputRef input) const {
    if (!device) return nullptr;
    switch (input.kind) {
        case InputKind::Primary:
            if (input.index < 0 || static_cast<size_t>(input.index) >= device->inputs.size()) return nullptr;
            return device->inputs[static_cast<size_t>(input.index)];
        case InputKind::Mask:
            return device->maskInput;
        case InputKind::Coordinate:
            return device->coordinateInput;
        case InputKind::Parameter:
            if (input.index < 0 || static_cast<size_t>(input.index) >= device->parameterPorts.size()) return nullptr;
            return device->parameterPorts[static_cast<size_t>(input.index)];
    }
    return nullptr;
}

bool Graph::Connect(NodeId from, int32_t output, NodeId to, InputRef input) {
    Device* source = Get(from);
    Device* target = Get(to);
    if (!source || !target) return false;
    if (output < 0 || static_cast<size_t>(output) >= source->outputs.size()) return false;
    OutputPort* out = source->outputs[static_cast<size_t>(output)];
    Port* in = InputPort(target, input);
    if (!out || !in) return false;
    // A link from a device to itself or to anything feeding it would make
    // the graph cyclic.
    if (from == to || Feeds(to, from)) return false;
    if (!out->IsCompatible(in)) return false;
    if (in->GetConnection()) in->Disconnect(nullptr);
    if (!out->Connect(in)) return false;
    project_.AddConnection(out, in, source);
    return true;
}

bool Graph::Disconnect(NodeId to, InputRef input) {
    Port* in = InputPort(Get(to), input);
    if (!in) return false;
    return in->Disconnect(nullptr);
}

bool Graph::Remove(NodeId node) {
    Device* device = Get(node);
    if (!device) return false;
    for (Port* port : device->inputs)
        if (port) port->Disconnect(nullptr);
    if (device->maskInput) device->maskInput->Disconnect(nullptr);
    if (device->coordinateInput) device->coordinateInput->Disconnect(nullptr);
    for (Port* port : device->parameterPorts)
        if (port) port->Disconnect(nullptr);
    for (OutputPort* port : device->outputs)
        if (port) port->Disconnect(nullptr);
    Entry entry = entries_[static_cast<size_t>(node)];
    entries_[static_cast<size_t>(node)] = Entry();
    project_.ForgetDevice(device);
    if (entry.deleter) entry.deleter(device);
    return true;
}

std::vector<NodeId> Graph::Feeders(NodeId node) const {
    std::vector<NodeId> feeders;
    Device* device = Get(node);
    if (!device) return feeders;
    auto add = [&](Port* port) {
        if (!port) return;
        NodeId source = Find(port->GetConnectedDevice());
        if (source >= 0) feeders.push_back(source);
    };
    for (Port* port : device->inputs) add(port);
    add(device->maskInput);
    add(device->coordinateInput);
    for (Port* port : device->parameterPorts) add(port);
    return feeders;
}

// Depth-first post-order; state 1 = on the current path, 2 = done.
void Graph::Visit(NodeId node, std::vector<char>& state, std::vector<NodeId>& order) const {
    if (state[static_cast<size_t>(node)] != 0) return;
    state[static_cast<size_t>(node)] = 1;
    for (NodeId feeder : Feeders(node)) Visit(feeder, state, order);
    state[static_cast<size_t>(node)] = 2;
    order.push_back(node);
}

std::vector<NodeId> Graph::BuildOrder(NodeId node) const {
    std::vector<NodeId> order;
    if (!Get(node)) return order;
    std::vector<char> state(entries_.size(), 0);
    Visit(node, state, order);
    return order;
}

bool Graph::Feeds(NodeId upstream, NodeId downstream) const {
    for (NodeId node : BuildOrder(downstream))
        if (node == upstream) return true;
    return false;
}

std::vector<BuildStep> Graph::Build(NodeId node, BuildContext& context) {
    std::vector<BuildStep> steps;
    for (NodeId id : BuildOrder(node)) steps.push_back(BuildStep{id, Get(id)->Build(&context)});
    return steps;
}

std::vector<BuildStep> Graph::BuildAll(BuildContext& context) {
    std::vector<NodeId> order;
    std::vector<char> state(entries_.size(), 0);
    for (NodeId node : Nodes()) Visit(node, state, order);
    std::vector<BuildStep> steps;
    for (NodeId id : order) steps.push_back(BuildStep{id, Get(id)->Build(&context)});
    return steps;
}

}  // namespace host
