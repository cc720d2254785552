// The build protocol: switches, built flags, masking, invalidation and the
// coordinate helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/DeviceFixtures.h"

namespace {

using hxtest::AddFilter;
using hxtest::ConstantSource;
using hxtest::Context;
using hxtest::KitTest;
using hxtest::MakeHeightfield;
using hxtest::Samples;

// Drives devices through Build with a context carrying the mode, then reads the return code,
// builtFlags and port slots to see what happened. A build puts its packet in the output slot of
// that mode and copies it to linked inputs, so the cases link devices first and build sources
// before the filters they feed. Flags and slots are separate state: a flag can be set while the
// slot is already empty, and Invalidate has to clear both. The later cases call the blending,
// coordinate, position and port lookup helpers directly, mostly without a build.
class BuildTest : public KitTest {};

TEST_F(BuildTest, DisabledDeviceDoesNothing) {
    ConstantSource source;
    source.enabled = false;
    // The preview bit is set beforehand to show that a refused build leaves earlier flags alone
    // instead of clearing them.
    source.builtFlags = BuiltPreview;
    host::runtime::HostBuildContext context = Context(0);
    EXPECT_EQ(source.Build(&context), BuildDisabled);
    EXPECT_EQ(source.computeCalls, 0);
    EXPECT_EQ(source.builtFlags, BuiltPreview);
    EXPECT_EQ(source.outputs[0]->slots[0], nullptr);
}

TEST_F(BuildTest, ModesWithoutSlotsAreRefused) {
    ConstantSource source;
    // Slots exist for modes 0 to 2, so these values lie just below, just above and far beyond the
    // range. A null context is refused with the same code.
    for (int32_t mode : {-1, 3, 100}) {
        host::runtime::HostBuildContext context = Context(mode);
        EXPECT_EQ(source.Build(&context), BuildNothing) << mode;
    }
    EXPECT_EQ(source.Build(nullptr), BuildNothing);
    EXPECT_EQ(source.computeCalls, 0);
    EXPECT_EQ(source.builtFlags, 0u);
}

TEST_F(BuildTest, BuiltFlagsPerModeAndFailedCompute) {
    struct Case {
        int32_t mode;
        // Mode 2 has no built bit: its build reports BuildDone, yet the flags stay 0 and
        // IsBuilt(2) is false.
        uint32_t flags;
    } cases[] = {{0, BuiltFull}, {1, BuiltPreview}, {2, 0}};
    for (const Case& c : cases) {
        ConstantSource source;
        host::runtime::HostBuildContext context = Context(c.mode);
        EXPECT_EQ(source.Build(&context), BuildDone);
        EXPECT_EQ(source.builtFlags, c.flags) << c.mode;
        EXPECT_EQ(source.IsBuilt(c.mode), c.mode != 2);
    }
    ConstantSource failing;
    // When Compute fails, Build reports BuildNothing and must not set the preview bit, or IsBuilt
    // would claim a result that was never made.
    failing.fail = true;
    host::runtime::HostBuildContext context = Context(1);
    EXPECT_EQ(failing.Build(&context), BuildNothing);
    EXPECT_EQ(failing.builtFlags, 0u);
}

TEST_F(BuildTest, SecondBuildHandsOnTheStoredPacketWithoutComputing) {
    ConstantSource source;
    AddFilter consumer;
    ASSERT_TRUE(hxtest::Link(source, 0, consumer.inputs[0]));
    host::runtime::HostBuildContext context = Context(1);
    EXPECT_EQ(source.Build(&context), BuildDone);
    // Retrieving moves the distributed copy out of the input slot, which is why the slot is empty
    // on the next line. The caller now owns the packet and releases it at the end.
    HXPacket* first = consumer.RetrieveData(0, &context);
    EXPECT_EQ(consumer.inputs[0]->slots[1], nullptr);
    // The second build skips Compute and refills the emptied input from the packet still held by
    // the output.
    EXPECT_EQ(source.Build(&context), BuildAlreadyBuilt);
    EXPECT_EQ(source.computeCalls, 1);
    HXPacket* fresh = consumer.inputs[0]->slots[1];
    ASSERT_NE(fresh, nullptr);
    // This comparison is meaningful because first is still referenced; had it been released
    // earlier, the new packet could have been given the same address.
    EXPECT_NE(fresh, first);
    EXPECT_NE(fresh, source.outputs[0]->slots[1]);
    EXPECT_EQ(Samples(fresh), Samples(first));
    HXPacket::Release(first);
}

TEST_F(BuildTest, DroppedFullBuildIsFlaggedAndRedistributesNothing) {
    ConstantSource source;
    AddFilter consumer;
    ASSERT_TRUE(hxtest::Link(source, 0, consumer.inputs[0]));
    host::runtime::HostBuildContext context = Context(0);
    // With a consumer linked, a mode 0 build gives up the producer's own packet after distributing
    // it, and BuiltFullDropped records that.
    context.dropDistributed = true;
    EXPECT_EQ(source.Build(&context), BuildDone);
    EXPECT_EQ(source.builtFlags, BuiltFull | BuiltFullDropped);
    HXPacket::Release(consumer.RetrieveData(0, &context));
    // The full bit still answers BuildAlreadyBuilt, but the output has no packet left to clone, so
    // the input emptied by the retrieval stays empty.
    EXPECT_EQ(source.Build(&context), BuildAlreadyBuilt);
    EXPECT_EQ(consumer.inputs[0]->slots[0], nullptr);

    // Without consumers the output keeps its copy and no drop is recorded.
    ConstantSource lonely;
    EXPECT_EQ(lonely.Build(&context), BuildDone);
    EXPECT_EQ(lonely.builtFlags, BuiltFull);
}

TEST_F(BuildTest, InvalidateClearsTheBitsAndSlotsOfItsMode) {
    struct Case {
        int32_t mode;
        uint32_t left;
        std::vector<int> emptied;
    } cases[] = {{1, BuiltFull | BuiltFullDropped, {1}},
                 {0, BuiltPreview, {0}},
                 {2, BuiltPreview | BuiltFull | BuiltFullDropped, {2}},
                 {-1, 0, {0, 1, 2}},
                 {5, BuiltPreview | BuiltFull | BuiltFullDropped, {}}};
    for (const Case& c : cases) {
        ConstantSource source;
        AddFilter filter;
        ASSERT_TRUE(hxtest::Link(source, 0, filter.inputs[0]));
        for (int32_t mode : {0, 1, 2}) {
            host::runtime::HostBuildContext context = Context(mode);
            // One StoreData call fills the source's output and, through the link, the filter's
            // input for this mode. The filter's own output is filled by hand, so no build is
            // needed.
            source.StoreData(MakeHeightfield(1, 1, 0.0f), 0, &context);
            filter.outputs[0]->StoreSlot(mode, MakeHeightfield(1, 1, 0.0f));
        }
        // The mask packet sits in slot 1, which the rows for 1 and -1 empty on the other ports, so
        // its survival there shows that Invalidate skips the mask input.
        filter.maskInput->StoreSlot(1, MakeHeightfield(1, 1, 0.0f));
        filter.builtFlags = BuiltPreview | BuiltFull | BuiltFullDropped;
        filter.Invalidate(c.mode);
        EXPECT_EQ(filter.builtFlags, c.left) << c.mode;
        for (int32_t mode : {0, 1, 2}) {
            const bool emptied = std::find(c.emptied.begin(), c.emptied.end(), mode) != c.emptied.end();
            EXPECT_EQ(filter.inputs[0]->slots[mode] == nullptr, emptied) << c.mode << "/" << mode;
            EXPECT_EQ(filter.outputs[0]->slots[mode] == nullptr, emptied) << c.mode << "/" << mode;
        }
        EXPECT_NE(filter.maskInput->slots[1], nullptr) << "mask input keeps its packet";
        EXPECT_NE(source.outputs[0]->slots[1], nullptr) << "upstream untouched";
    }
}

TEST_F(BuildTest, InvalidateDownstreamReachesTheWholeChainOnly) {
    ConstantSource head;
    AddFilter middle, tail, side;
    ConstantSource other;
    ASSERT_TRUE(hxtest::Link(head, 0, middle.inputs[0]));
    ASSERT_TRUE(hxtest::Link(middle, 0, tail.inputs[0]));
    ASSERT_TRUE(hxtest::Link(other, 0, side.inputs[0]));
    for (Device* d : std::vector<Device*>{&head, &middle, &tail, &other, &side}) d->builtFlags = BuiltFull | BuiltPreview;
    // The device it is called on is cleared too, along with tail behind it. The feeding head and
    // the unlinked pair keep their flags.
    middle.InvalidateDownstream();
    EXPECT_EQ(head.builtFlags, BuiltFull | BuiltPreview);
    EXPECT_EQ(middle.builtFlags, 0u);
    EXPECT_EQ(tail.builtFlags, 0u);
    EXPECT_EQ(side.builtFlags, BuiltFull | BuiltPreview);
    head.InvalidateDownstream();
    EXPECT_EQ(head.builtFlags, 0u);
}

TEST_F(BuildTest, InvalidateDownstreamStopsOnACycle) {
    AddFilter a, b;
    ASSERT_TRUE(hxtest::Link(a, 0, b.inputs[0]));
    ASSERT_TRUE(hxtest::Link(b, 0, a.inputs[0]));
    a.builtFlags = b.builtFlags = BuiltFull;
    // The walk from a reaches b and then a again, so it has to stop at a device already dealt
    // with; otherwise this call would not return.
    a.InvalidateDownstream();
    EXPECT_EQ(a.builtFlags, 0u);
    EXPECT_EQ(b.builtFlags, 0u);
    // The loop is taken apart by hand while both devices still exist.
    a.inputs[0]->Disconnect(nullptr);
    b.inputs[0]->Disconnect(nullptr);
}

TEST_F(BuildTest, BypassHandsTheInputOnUnmasked) {
    ConstantSource source(0.25f), maskSource(0.0f);
    AddFilter filter(0.5f);
    ASSERT_TRUE(hxtest::Link(source, 0, filter.inputs[0]));
    ASSERT_TRUE(hxtest::Link(maskSource, 0, filter.maskInput));
    // A computed result would be 0.25 + 0.5 = 0.75 before masking. Bypass passes on 0.25 without
    // calling Compute, though the build still counts as done and sets the preview bit.
    filter.bypass = true;
    host::runtime::HostBuildContext context = Context(1);
    source.Build(&context);
    maskSource.Build(&context);
    EXPECT_EQ(filter.Build(&context), BuildDone);
    EXPECT_EQ(filter.computeCalls, 0);
    EXPECT_EQ(filter.builtFlags, BuiltPreview);
    HXPacket* out = filter.outputs[0]->slots[1];
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Samples(out), std::vector<float>(4, 0.25f));
    // The handed-on packet is named after the filter's own label, output and mode, like a computed
    // one.
    EXPECT_STREQ(out->name, "Add Filter: O0 : P1");

    ConstantSource generator;
    generator.bypass = true;
    // A generator has no input to hand on, so bypassing it yields no packet and no flag.
    EXPECT_EQ(generator.Build(&context), BuildNothing);
    EXPECT_EQ(generator.builtFlags, 0u);
}

// A filter with a second output; a mask device feeds its Mask Input.
TEST_F(BuildTest, MaskBlendsAFilterTowardsItsInputAndOtherOutputsTowardsBlank) {
    struct Case {
        float mask, first, second;
    } cases[] = {{0.0f, 0.25f, 0.0f}, {1.0f, 0.75f, 0.75f}, {0.25f, 0.375f, 0.1875f}};
    for (const Case& c : cases) {
        ConstantSource source(0.25f), mask(c.mask);
        AddFilter filter(0.5f, 2);
        ASSERT_TRUE(hxtest::Link(source, 0, filter.inputs[0]));
        ASSERT_TRUE(hxtest::Link(mask, 0, filter.maskInput));
        host::runtime::HostBuildContext context = Context(0);
        // Source and mask are built first so that their copies already wait in the filter's inputs
        // when it builds.
        source.Build(&context);
        mask.Build(&context);
        EXPECT_EQ(filter.Build(&context), BuildDone);
        EXPECT_EQ(Samples(filter.outputs[0]->slots[0]), std::vector<float>(4, c.first)) << c.mask;
        EXPECT_EQ(Samples(filter.outputs[1]->slots[0]), std::vector<float>(4, c.second)) << c.mask;
        EXPECT_EQ(filter.maskSource[0], nullptr) << "dropped after the build";
    }
}

// A generator that looks at its mask copies while it computes.
class WatchingGenerator : public ConstantSource {
public:
    using ConstantSource::ConstantSource;
    bool Compute(BuildContext* context) override {
        sawMaskSource = maskSource[0] || maskSource[1] || maskSource[2];
        return ConstantSource::Compute(context);
    }
    // Starts as true so that the later EXPECT_FALSE can pass only if Compute really ran and found
    // all three maskSource entries empty.
    bool sawMaskSource = true;
};

TEST_F(BuildTest, MaskBlendsAGeneratorTowardsBlank) {
    struct Case {
        float mask, expected;
    } cases[] = {{0.0f, 0.0f}, {0.5f, 0.4f}, {1.0f, 0.8f}};
    for (const Case& c : cases) {
        WatchingGenerator generator(0.8f);
        ConstantSource mask(c.mask);
        ASSERT_TRUE(hxtest::Link(mask, 0, generator.maskInput));
        host::runtime::HostBuildContext context = Context(1);
        mask.Build(&context);
        EXPECT_EQ(generator.Build(&context), BuildDone);
        EXPECT_EQ(Samples(generator.outputs[0]->slots[1]), std::vector<float>(4, c.expected)) << c.mask;
        EXPECT_FALSE(generator.sawMaskSource);
    }
}

TEST_F(BuildTest, BlendWithMaskRefusesMismatches) {
    HXPacket* result = MakeHeightfield({1.0f, 1.0f});
    HXPacket* base = MakeHeightfield({0.0f, 0.0f});
    HXPacket* mask = MakeHeightfield({0.5f, 0.25f});
    HXPacket* shortMask = MakeHeightfield({0.5f});
    HXPacket* scalar = hxtest::MakeScalar(0.5f);
    // Each of these five calls must leave result untouched: a mask of another length, a scalar as
    // mask, a scalar as base, no mask, and no result.
    Device::BlendWithMask(result, base, shortMask);
    Device::BlendWithMask(result, base, scalar);
    Device::BlendWithMask(result, scalar, mask);
    Device::BlendWithMask(result, base, nullptr);
    Device::BlendWithMask(nullptr, base, mask);
    EXPECT_EQ(Samples(result), (std::vector<float>{1.0f, 1.0f}));
    // A matching call shows that the packets themselves can be blended. From base 0 to result 1
    // the blend equals the mask, giving 0.5 and 0.25.
    Device::BlendWithMask(result, base, mask);
    EXPECT_EQ(Samples(result), (std::vector<float>{0.5f, 0.25f}));
    for (HXPacket* p : {result, base, mask, shortMask, scalar}) HXPacket::Release(p);
}

TEST_F(BuildTest, BlendWithMaskLerpsThreeChannelPoints) {
    HXPacket* result = hxtest::Services()->CreatePacket(PacketThreeChannel);
    HXPacket* base = hxtest::Services()->CreatePacket(PacketThreeChannel);
    host::runtime::SetThreeChannelSize(result, 2, 1);
    host::runtime::SetThreeChannelSize(base, 2, 1);
    const float values[6] = {1, 2, 3, 4, 8, 12};
    for (int i = 0; i < 6; ++i) result->ThreeChannel()->data[i] = values[i];
    // One mask sample covers all three channels of a point: (1, 2, 3) is halved and (4, 8, 12) is
    // quartered. Nothing is written to base, so the expected numbers rely on it holding zeros.
    HXPacket* mask = MakeHeightfield({0.5f, 0.25f});
    Device::BlendWithMask(result, base, mask);
    const float* r = result->ThreeChannel()->data;
    EXPECT_EQ(std::vector<float>(r, r + 6), (std::vector<float>{0.5f, 1.0f, 1.5f, 1.0f, 2.0f, 3.0f}));
    for (HXPacket* p : {result, base, mask}) HXPacket::Release(p);
}

TEST_F(BuildTest, PixelToWorldCorners) {
    ConstantSource device;
    host::runtime::HostBuildContext context = Context(0, 5, 3);
    context.originX = 10.0f;
    context.originY = 20.0f;
    context.extentX = 4.0f;
    context.extentY = 2.0f;
    struct Case {
        int32_t coordinateMode;
        Float2 sample, expected;
    } cases[] = {{0, {0, 0}, {10, 20}}, {0, {4, 2}, {14, 22}}, {2, {2, 1}, {12, 21}},
                 {1, {0, 0}, {0, 0}},   {1, {4, 2}, {1, 1}},   {1, {2, 1}, {0.5f, 0.5f}}};
    for (const Case& c : cases) {
        device.coordinateMode = c.coordinateMode;
        const Float2 world = device.PixelToWorld(&context, c.sample);
        EXPECT_EQ(world.x, c.expected.x);
        EXPECT_EQ(world.y, c.expected.y);
    }
    // One sample across: it sits at the start of the axis.
    context.width = 1;
    // The loop above ended in mode 1, so the mode is set back. With width 1 the divisor width - 1
    // is zero, and the result must still be the origin.
    device.coordinateMode = 0;
    EXPECT_EQ(device.PixelToWorld(&context, Float2{0, 0}).x, 10.0f);
}

// Stores a coordinate packet on its output in every mode it is built in.
class PointSource : public Generator {
public:
    PointSource(float px, float py) : x(px), y(py) { SetupPorts(0, 1, PacketCoordinate); }
    bool Compute(BuildContext* context) override {
        // Adding the mode to x makes the packets distinguishable: a source at 3 stores 3 in mode 0
        // and 4 in mode 1.
        StoreData(hxtest::MakeCoordinate(x + static_cast<float>(context->mode), y), 0, context);
        return true;
    }
    float x, y;
};

TEST_F(BuildTest, PositionComesFromThePreviewOfTheCoordinateSource) {
    ConstantSource device;
    device.position[0] = 0.1f;
    device.position[1] = 0.2f;
    Float2 p = device.GetPosition();
    EXPECT_EQ(p.x, 0.1f);

    PointSource point(3.0f, 4.0f);
    ASSERT_TRUE(hxtest::Link(point, 0, device.coordinateInput));
    // A link alone is not enough; without a packet the device falls back to its own position.
    EXPECT_EQ(device.GetPosition().x, 0.1f) << "nothing built yet";
    for (int32_t mode : {0, 1}) {
        host::runtime::HostBuildContext context = Context(mode);
        point.Build(&context);
    }
    p = device.GetPosition();
    EXPECT_EQ(p.x, 4.0f) << "the preview packet, whatever is being built";
    EXPECT_EQ(p.y, 4.0f);
    // In coordinate modes 1 and 2 the linked packet is ignored, although it is still there, and
    // the device's own position is used.
    device.coordinateMode = 1;
    EXPECT_EQ(device.GetPosition().x, 0.1f);
    device.coordinateMode = 2;
    EXPECT_EQ(device.GetPosition().x, 0.1f);
}

TEST_F(BuildTest, FindPortNamesEveryKindOfPort) {
    AddFilter filter(0.5f, 2);
    Parameter p("Level", 0.5f, 0.0f, 1.0f, 0);
    // Adding the parameter is what gives the filter the parameterPorts[0] looked up below.
    filter.AddParameter(p, 0);
    struct Case {
        Port* port;
        int32_t index, portClass;
    } cases[] = {{filter.inputs[0], 0, ClassInput},
                 {filter.outputs[1], 1, ClassOutput},
                 {filter.parameterPorts[0], 0, ClassParameter},
                 {filter.maskInput, 0, ClassMask},
                 {filter.coordinateInput, 0, ClassCoordinate}};
    for (const Case& c : cases) {
        // The index counts within one kind of port, so several kinds share index 0 and only
        // portClass tells them apart. Starting both at -1 keeps a value from an earlier row from
        // passing.
        int32_t index = -1, portClass = -1;
        EXPECT_TRUE(filter.FindPort(c.port, index, portClass));
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(portClass, c.portClass);
    }
    Port stranger;
    int32_t index = -1, portClass = -1;
    EXPECT_FALSE(filter.FindPort(&stranger, index, portClass));
    EXPECT_FALSE(filter.FindPort(nullptr, index, portClass));
}

}  // namespace
