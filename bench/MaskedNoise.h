// The graph of examples/masked-noise.json built from the sample devices
// linked into a benchmark: noise, inverted where a mask of rings is high,
// into an output, over the world square [0, 10] x [0, 10].
#pragma once

#include <chrono>

#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "devices/Inverter.h"
#include "devices/SimpleGenerator.h"
#include "devices/SimpleOutput.h"
#include "devices/SimpleWorldEffect.h"
#include "host/runtime/HostBuildContext.h"
#include "host/graph/Graph.h"
#include "host/graph/GraphRun.h"

namespace hxbench {

template <class T>
Device* HX_CALL MakeDevice() {
    return new T();
}
inline void HX_CALL DeleteDevice(Device* device) { delete device; }

template <class T>
DeviceDescriptor DescriptorOf() {
    DeviceDescriptor d{};
    d.factory = &MakeDevice<T>;
    d.deleter = &DeleteDevice;
    return d;
}

// The devices' settings of the example graph.
inline void SetUpNoise(Device* noise) { noise->parameters.Get(0)->value.f = 1.0f; }  // Roughness
inline void SetUpRings(Device* rings) {
    rings->position[0] = rings->position[1] = 5.0f;
    rings->parameters.Get(0)->value.f = 1.5f;  // Spacing
}

// A full build of the example's world at `resolution` samples a side.
inline host::runtime::HostBuildContext FullBuild(int resolution) {
    host::runtime::WorldSection section;
    section.x1 = section.y1 = 10.0f;
    return host::runtime::HostBuildContext(section, resolution, ModeFull);
}

struct MaskedNoise {
    host::graph::Graph graph;
    host::graph::NodeId noise, rings, invert, output;
    MaskedNoise() {
        noise = graph.Add(DescriptorOf<SimpleGenerator>());
        rings = graph.Add(DescriptorOf<SimpleWorldEffect>());
        invert = graph.Add(DescriptorOf<Inverter>());
        output = graph.Add(DescriptorOf<SimpleOutput>());
        SetUpNoise(graph.Get(noise));
        SetUpRings(graph.Get(rings));
        graph.Connect(noise, 0, invert);
        graph.Connect(rings, 0, invert, host::graph::MaskInput());
        graph.Connect(invert, 0, output);
    }
    // The build phase: every device built again from scratch; seconds.
    double Build(host::runtime::HostBuildContext& context) {
        for (host::graph::NodeId node : graph.Nodes()) graph.Get(node)->Invalidate(ModeAll);
        const auto start = std::chrono::steady_clock::now();
        host::graph::GraphRun(graph, context).BuildAll();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    HXPacket* Result() { return graph.Get(output)->GetOutputData(ModeFull); }
    HXPacket* Rings() { return graph.Get(rings)->GetOutputData(ModeFull); }
};

}  // namespace hxbench
