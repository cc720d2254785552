#include "host/graph/Graph.h"

#include "contract/Device.h"
#include "host/runtime/HostServices.h"

namespace host::graph {

Graph::Graph() = default;

Graph::~Graph() {
    // The registry is emptied first: every port's Disconnect then finds no
    // record to retire instead of scanning all that remain, which keeps
    // tearing down a graph linear in its size.
    project_.RetireAll();
    for (NodeId node = 0; node < static_cast<NodeId>(entries_.size()); ++node) Remove(node);
}

NodeId Graph::Add(const DeviceDescriptor& descriptor) {
    if (!descriptor.factory) return -1;
    Device* device = descriptor.factory();
    if (!device) return -1;
    device->project = project_.Record();
    GlobalAccess* services = runtime::HostServices::Instance().Table();
    device->deviceId = services->NewDeviceId ? services->NewDeviceId() : 0;
    Entry entry;
    entry.device = device;
    entry.deleter = descriptor.deleter ? descriptor.deleter : device->deleter;
    entries_.push_back(entry);
    const NodeId node = static_cast<NodeId>(entries_.size()) - 1;
    nodeOf_[device] = node;
    return node;
}

Device* Graph::Get(NodeId node) const {
    if (node < 0 || node >= static_cast<NodeId>(entries_.size())) return nullptr;
    return entries_[static_cast<size_t>(node)].device;
}

NodeId Graph::Find(const Device* device) const {
    if (!device) return -1;
    auto found = nodeOf_.find(device);
    return found == nodeOf_.end() ? -1 : found->second;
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
    if (in->GetConnection()) {
        in->Disconnect(nullptr);
        disconnected_ = true;
    }
    if (!out->Connect(in)) return false;
    // Records are retired only while ports disconnect; with none since the
    // last link there is nothing to drop first.
    project_.AddConnection(out, in, source, disconnected_);
    disconnected_ = false;
    return true;
}

bool Graph::Disconnect(NodeId to, InputRef input) {
    Port* in = InputPort(Get(to), input);
    if (!in) return false;
    disconnected_ = true;
    return in->Disconnect(nullptr);
}

bool Graph::Remove(NodeId node) {
    Device* device = Get(node);
    if (!device) return false;
    disconnected_ = true;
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
    nodeOf_.erase(device);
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

// Depth-first post-order from each start in turn, with an explicit stack (a
// chain of any length fits); nodes already done are skipped, so a series of
// starts costs one walk of the graph in all.
void Graph::Visit(const std::vector<NodeId>& starts, std::vector<char>& done, std::vector<NodeId>& order) const {
    struct Frame {
        NodeId node;
        std::vector<NodeId> feeders;
        size_t next;
    };
    std::vector<Frame> stack;
    for (NodeId start : starts) {
        if (!Get(start) || done[static_cast<size_t>(start)]) continue;
        done[static_cast<size_t>(start)] = 1;
        stack.push_back(Frame{start, Feeders(start), 0});
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next < top.feeders.size()) {
                const NodeId feeder = top.feeders[top.next++];
                if (done[static_cast<size_t>(feeder)]) continue;
                done[static_cast<size_t>(feeder)] = 1;
                stack.push_back(Frame{feeder, Feeders(feeder), 0});
                continue;
            }
            order.push_back(top.node);
            stack.pop_back();
        }
    }
}

std::vector<NodeId> Graph::BuildOrder(NodeId node) const { return BuildOrder(std::vector<NodeId>{node}); }

std::vector<NodeId> Graph::BuildOrder(const std::vector<NodeId>& nodes) const {
    std::vector<NodeId> order;
    std::vector<char> done(entries_.size(), 0);
    Visit(nodes, done, order);
    return order;
}

std::vector<NodeId> Graph::Consumers(NodeId node) const {
    std::vector<NodeId> consumers;
    Device* device = Get(node);
    if (!device) return consumers;
    for (OutputPort* port : device->outputs) {
        if (!port) continue;
        for (Port* consumer : port->consumers) {
            const NodeId target = consumer ? Find(consumer->owner) : -1;
            if (target >= 0) consumers.push_back(target);
        }
    }
    return consumers;
}

bool Graph::Feeds(NodeId upstream, NodeId downstream) const {
    // Two searches in step, one up from `downstream` through its feeders and
    // one down from `upstream` through its consumers: the first to run out
    // settles it, so linking a new device to a long chain costs little
    // whichever end it joins.
    // Marks are stamps of this search, so nothing of the graph's size is
    // cleared per call.
    if (seenUp_.size() < entries_.size()) {
        seenUp_.resize(entries_.size(), 0);
        seenDown_.resize(entries_.size(), 0);
    }
    const uint64_t stamp = ++searches_;
    std::vector<NodeId> upQueue{downstream}, downQueue{upstream};
    seenUp_[static_cast<size_t>(downstream)] = seenDown_[static_cast<size_t>(upstream)] = stamp;
    size_t upNext = 0, downNext = 0;
    while (upNext < upQueue.size() && downNext < downQueue.size()) {
        const NodeId a = upQueue[upNext++];
        if (a == upstream) return true;
        for (NodeId f : Feeders(a))
            if (seenUp_[static_cast<size_t>(f)] != stamp) {
                seenUp_[static_cast<size_t>(f)] = stamp;
                upQueue.push_back(f);
            }
        const NodeId b = downQueue[downNext++];
        if (b == downstream) return true;
        for (NodeId c : Consumers(b))
            if (seenDown_[static_cast<size_t>(c)] != stamp) {
                seenDown_[static_cast<size_t>(c)] = stamp;
                downQueue.push_back(c);
            }
    }
    return false;
}

}  // namespace host::graph
