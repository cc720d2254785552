// Writes what must come out the same on every build of the plug-in and the
// host, so that two builds can be compared file by file: the saved settings
// of a fresh device of every catalogue entry, and for a small graph of all
// four sample devices (noise -> inverter masked by rings -> output) each
// device's settings, saved outputs and the heightfield bits of a full build
// and of a preview.
//
//   hx_crosscheck PLUGIN FOLDER
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "host/runtime/HostBuildContext.h"
#include "host/graph/Graph.h"
#include "host/graph/GraphRun.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/PluginLibrary.h"
#include "kit/Services.h"

namespace {

std::string gFolder;
int gFiles = 0;

bool WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(gFolder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "hx_crosscheck: cannot write %s/%s\n", gFolder.c_str(), name.c_str());
        return false;
    }
    ++gFiles;
    return true;
}

// The samples of a heightfield, row after row, as the bytes of the floats.
bool WriteHeights(const std::string& name, HXPacket* packet) {
    if (!packet || packet->GetType() != PacketHeightfield) {
        std::fprintf(stderr, "hx_crosscheck: %s: no heightfield\n", name.c_str());
        return false;
    }
    const HeightfieldPayload* h = packet->Heightfield();
    std::string bytes;
    for (int32_t r = 0; r < h->height; ++r)
        bytes.append(reinterpret_cast<const char*>(h->samples + static_cast<size_t>(r) * *h->rowStride),
                     static_cast<size_t>(h->width) * sizeof(float));
    return WriteFile(name, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hx_crosscheck PLUGIN FOLDER\n");
        return 2;
    }
    gFolder = argv[2];
    hxkit::gServices = host::runtime::HostServices::Instance().Table();
    std::string error;
    auto library = host::runtime::PluginLibrary::Load(argv[1], error);
    if (!library) {
        std::fprintf(stderr, "hx_crosscheck: %s\n", error.c_str());
        return 1;
    }
    bool ok = true;

    std::string catalogue;
    for (const DeviceDescriptor& entry : library->Catalogue()) {
        catalogue += std::string(entry.tag) + " " + std::to_string(entry.kind) + " " + entry.name + "\n";
        Device* device = entry.factory();
        std::ostringstream settings;
        ok = device->Save(settings) && ok;
        ok = WriteFile(std::string("fresh-") + entry.tag + ".bin", settings.str()) && ok;
        entry.deleter(device);
    }
    ok = WriteFile("catalogue.txt", catalogue) && ok;

    const char* tags[] = {"EXSG", "EXSW", "EXIV", "EXSO"};
    const char* names[] = {"noise", "rings", "invert", "out"};
    host::graph::Graph graph;
    host::graph::NodeId nodes[4];
    for (int i = 0; i < 4; ++i) {
        const DeviceDescriptor* entry = library->FindByTag(tags[i]);
        nodes[i] = entry ? graph.Add(*entry) : -1;
        if (nodes[i] < 0) {
            std::fprintf(stderr, "hx_crosscheck: no device %s\n", tags[i]);
            return 1;
        }
    }
    const host::runtime::WorldSection section{-300.0f, 100.0f, 700.0f, 600.0f};
    graph.GetProject().SetCurrentExtent(graph.GetProject().AddExtent(section, 96));
    if (!graph.Connect(nodes[0], 0, nodes[2]) ||
        !graph.Connect(nodes[1], 0, nodes[2], host::graph::MaskInput()) ||
        !graph.Connect(nodes[2], 0, nodes[3])) {
        std::fprintf(stderr, "hx_crosscheck: the graph does not connect\n");
        return 1;
    }

    for (int mode : {ModePreview, ModeFull}) {
        host::runtime::HostBuildContext context(section, mode == ModeFull ? 96 : 40, mode);
        if (!host::graph::GraphRun(graph, context).BuildAll()) {
            std::fprintf(stderr, "hx_crosscheck: the %s build ran out of memory\n", mode == ModeFull ? "full" : "preview");
            return 1;
        }
        const std::string suffix = mode == ModeFull ? "-full.f32" : "-preview.f32";
        // An output device keeps nothing of a preview.
        for (int i = 0; i < (mode == ModeFull ? 4 : 3); ++i)
            ok = WriteHeights(names[i] + suffix, graph.Get(nodes[i])->GetOutputData(mode)) && ok;
    }
    for (int i = 0; i < 4; ++i) {
        Device* device = graph.Get(nodes[i]);
        std::ostringstream settings, outputs;
        ok = device->Save(settings) && ok;
        ok = device->SaveOutputs(outputs) && ok;
        ok = WriteFile(std::string(names[i]) + "-settings.bin", settings.str()) && ok;
        ok = WriteFile(std::string(names[i]) + "-outputs.bin", outputs.str()) && ok;
    }
    std::printf("hx_crosscheck: %d files in %s\n", gFiles, gFolder.c_str());
    return ok ? 0 : 1;
}
