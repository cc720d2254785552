// Simple Output as the host meets it: found in the loaded library's
// catalogue, driven only through its virtual operations, fed by a device of
// the host's own, and torn down without leaving a packet or block behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "devices/SimpleOutput.h"
#include "host/runtime/HostBuildContext.h"
#include "host/graph/Graph.h"
#include "host/graph/GraphRun.h"
#include "host/runtime/PluginLibrary.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/SampleBlocks.h"
#include "kit/Kinds.h"
#include "kit/Output.h"
#include "kit/Services.h"
#include "tests/support/BuiltPlugin.h"

namespace {

// A host-side generator that stores a heightfield of constant height.
class Flat : public Generator {
public:
    // No inputs and one heightfield output, so the graph can build it as a source.
    Flat() { SetupPorts(0, 1, PacketHeightfield); }
    // Makes a packet sized from the build context, fills it and stores it at output 0. The height
    // 0.375 is 3/8, exact in binary, so the tests can compare samples with == after a build or a
    // reload.
    bool Compute(BuildContext* context) override {
        HXPacket* packet = hxkit::gServices->CreatePacket(PacketHeightfield);
        HeightfieldGeometry geometry{context->width, context->height, context->extentX,
                                     context->extentY, context->extra0, context->extra1};
        packet->SetGeometry(geometry);
        for (int32_t i = 0; i < context->width * context->height; ++i) packet->Heightfield()->samples[i] = 0.375f;
        StoreData(packet, 0, context);
        return true;
    }
};
Device* HX_CALL MakeFlat() { return new Flat; }
// A device is deleted by the side that created it: this function for the host's Flat, the entry's
// own deleter for devices of the plug-in.
void HX_CALL DeleteFlat(Device* device) { delete device; }

// Loads the plug-in, copies out the Simple Output entry and describes Flat in the same form, so
// that a graph takes both alike.
class SimpleOutputPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        library = hxtest::LoadBuiltPlugin();
        ASSERT_TRUE(library);
        // Asked by index, so the entry is found even while entries before it
        // are missing from the build.
        ASSERT_TRUE(library->GetDevPlugin()(2, &entry));
        output = &entry;
        flat.factory = &MakeFlat;
        flat.deleter = &DeleteFlat;
        flat.kind = KindGenerator;
        // The counts are taken after loading and before a test creates anything. Later checks
        // compare with them, so blocks or packets already alive do not matter.
        blocks = host::runtime::SampleBlocks::Instance().LiveBlocks();
        packets = host::runtime::Counters().live;
    }
    // The services are one shared instance, so an editor left set would still answer in the next
    // test.
    void TearDown() override { host::runtime::HostServices::Instance().SetEditor({}); }

    // Call this once the devices, graphs and runs of a test are gone; a packet still held by one
    // of them counts as left over.
    void ExpectNothingLeft() {
        EXPECT_EQ(host::runtime::SampleBlocks::Instance().LiveBlocks(), blocks);
        EXPECT_EQ(host::runtime::Counters().live, packets);
    }

    // Declared first and so destroyed last of these members. The function pointers in entry lead
    // into this library and can be called only while it is loaded.
    std::unique_ptr<host::runtime::PluginLibrary> library;
    DeviceDescriptor entry{};
    const DeviceDescriptor* output = nullptr;
    DeviceDescriptor flat{};
    int64_t blocks = 0;
    int64_t packets = 0;
};

TEST_F(SimpleOutputPlugin, CatalogueEntryAndAddedSlots) {
    EXPECT_STREQ(entry.tag, "EXSO");
    EXPECT_STREQ(entry.name, "Simple Output");
    EXPECT_EQ(entry.kind, KindOutput);

    Device* device = entry.factory();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetKind(), KindOutput);
    EXPECT_EQ(device->GetColor(), 0x3030CC);
    EXPECT_FALSE(device->Flag36());
    EXPECT_FALSE(device->UsesMask());
    // A static_cast, as the host lacks the type information of the plug-in's classes that a
    // dynamic_cast would need. The kind checked above is what justifies it.
    auto* kind = static_cast<Output*>(device);
    std::vector<HXPacket*> set;
    EXPECT_FALSE(kind->WriteOutputSet(set, 0));
    EXPECT_TRUE(kind->Flag51());
    EXPECT_FALSE(kind->Hook52(nullptr));

    // The editor answers 1, for accepted, so the false below comes from the device and not from a
    // cancelled edit.
    host::runtime::HostServices::Instance().SetEditor([](Device*) { return 1; });
    EXPECT_FALSE(device->EditParameters()) << "accepted, yet the output device answers false";
    entry.deleter(device);
    ExpectNothingLeft();
}

// outputText read through the shared layout: the host has no type
// information of the plug-in's classes.
char* OutputText(Device* device) {
    // The offset is worked out from the host's own view of SimpleOutput, so it is right only while
    // both sides compile the class with the same layout.
    HX_LAYOUT_BEGIN
    return reinterpret_cast<char*>(device) + offsetof(SimpleOutput, outputText);
    HX_LAYOUT_END
}

// The plug-in recognises its own Simple Output as a source and nothing else.
TEST_F(SimpleOutputPlugin, CopyFromTakesTheTextOfAnotherSimpleOutputOnly) {
    Device* target = output->factory();
    Device* source = output->factory();
    EXPECT_STREQ(OutputText(target), "null");
    std::snprintf(OutputText(source), sizeof(SimpleOutput::outputText), "%s", "copied text");
    // Only the source gets this label. The target keeping "Simple Output" shows that CopyFrom
    // takes the text but not the label.
    source->SetLabel("own label");
    target->CopyFrom(source);
    EXPECT_STREQ(OutputText(target), "copied text");
    EXPECT_STREQ(target->GetLabel(), "Simple Output");

    // Flat comes from the host and is no Simple Output, so the copy must leave the target's text
    // as it was.
    Device* foreign = flat.factory();
    target->CopyFrom(foreign);
    EXPECT_STREQ(OutputText(target), "copied text");
    flat.deleter(foreign);
    output->deleter(source);
    output->deleter(target);
    ExpectNothingLeft();
}

TEST_F(SimpleOutputPlugin, BuildsSavesAndReloadsAcrossTheBoundary) {
    std::string saved;
    int32_t id = 0;
    {
        // The inner scope destroys the graph, its devices and their packets before the leftovers
        // are counted. Only the saved bytes and the id outlive it.
        host::graph::Graph graph;
        const host::graph::NodeId source = graph.Add(flat);
        const host::graph::NodeId sink = graph.Add(*output);
        ASSERT_GE(source, 0);
        ASSERT_GE(sink, 0);
        ASSERT_TRUE(graph.Connect(source, 0, sink));
        Device* device = graph.Get(sink);

        // The same graph is built in all three modes, each with a new context and run. Both
        // devices must take a step each time, with the output last.
        for (int32_t mode : {ModeFull, ModePreview, ModeThird}) {
            SCOPED_TRACE(mode);
            host::runtime::HostBuildContext context(host::runtime::WorldSection{}, 8, mode);
            context.dropDistributed = true;
            host::graph::GraphRun run(graph, context);
            ASSERT_TRUE(run.Build(sink));
            const auto& steps = run.Steps();
            ASSERT_EQ(steps.size(), 2u);
            EXPECT_EQ(steps.back().result, BuildDone);
        }
        HXPacket* filed = device->GetOutputData(ModeFull);
        ASSERT_NE(filed, nullptr);
        EXPECT_STREQ(filed->name, "OutputSet");
        // One reference means that the device alone holds the packet and that looking it up added
        // none, so the test has nothing to release.
        EXPECT_EQ(filed->refCount, 1);
        EXPECT_EQ(filed->Heightfield()->samples[0], 0.375f);
        // The preview and third-mode builds finished too, but they leave no filed result on the
        // output device.
        EXPECT_EQ(device->GetOutputData(ModePreview), nullptr);
        EXPECT_EQ(device->GetOutputData(ModeThird), nullptr);

        std::ostringstream out;
        ASSERT_TRUE(device->SaveOutputs(out));
        saved = out.str();
        id = device->deviceId;
    }
    ExpectNothingLeft();

    Device* reloaded = output->factory();
    // Saved outputs belong to a device id, so the new device takes the old id before it loads. The
    // stranger below, one id higher, is refused the same bytes.
    reloaded->deviceId = id;
    std::istringstream in(saved);
    ASSERT_TRUE(reloaded->LoadOutputs(in));
    EXPECT_TRUE(reloaded->IsBuilt(ModeFull));
    HXPacket* restored = reloaded->GetOutputData(ModeFull);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->Heightfield()->samples[0], 0.375f);

    Device* stranger = output->factory();
    stranger->deviceId = id + 1;
    std::istringstream again(saved);
    EXPECT_FALSE(stranger->LoadOutputs(again));
    output->deleter(stranger);
    output->deleter(reloaded);
    ExpectNothingLeft();
}

}  // namespace
