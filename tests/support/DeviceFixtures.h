// Small devices and packet helpers shared by the framework tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "contract/BuildContext.h"
#include "contract/DeviceDescriptor.h"
#include "contract/HXPacket.h"
#include "host/runtime/HostBuildContext.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/SampleBlocks.h"
#include "kit/Kinds.h"
#include "kit/Services.h"

namespace hxtest {

// A device type of the tests as the host meets one: a descriptor whose
// factory makes a T and whose deleter deletes it.
template <class T>
Device* HX_CALL MakeDevice() {
    return new T;
}
// Deletes through the base pointer, whatever type MakeDevice made, which relies on Device having a
// virtual destructor. Null is allowed, as for any delete.
inline void HX_CALL DeleteDevice(Device* device) { delete device; }
inline DeviceDescriptor Descriptor(DeviceFactory factory, DeviceDeleter deleter = &DeleteDevice) {
    DeviceDescriptor d;
    // Clears the whole record, padding included, so the fields not set below, such as the tag,
    // name and kind, read as zero.
    std::memset(&d, 0, sizeof d);
    d.factory = factory;
    d.deleter = deleter;
    return d;
}
// Shorthand for a device type T, which needs a default constructor; the deleter is the default one
// above.
template <class T>
DeviceDescriptor Descriptor() {
    return Descriptor(&MakeDevice<T>);
}

// Asks the host directly instead of reading hxkit::gServices, so the helpers below do not depend
// on a fixture having set that pointer.
inline GlobalAccess* Services() { return host::runtime::HostServices::Instance().Table(); }

// The caller owns the packet and must release it or hand it on. The geometry is set before the
// sample pointer is fetched, because it determines how many samples there are. The product of
// width and height is computed in 32 bits and must fit.
inline HXPacket* MakeHeightfield(int32_t width, int32_t height, float fill) {
    HXPacket* packet = Services()->CreatePacket(PacketHeightfield);
    HeightfieldGeometry geometry{width, height, 1.0f, 1.0f, 0, 0};
    packet->SetGeometry(geometry);
    float* samples = packet->Heightfield()->samples;
    for (int32_t i = 0; i < width * height; ++i) samples[i] = fill;
    return packet;
}

// Makes a single row as wide as the list: three values give a 3 by 1 field. The zero fill is then
// overwritten by the copy.
inline HXPacket* MakeHeightfield(const std::vector<float>& values) {
    HXPacket* packet = MakeHeightfield(static_cast<int32_t>(values.size()), 1, 0.0f);
    std::memcpy(packet->Heightfield()->samples, values.data(), values.size() * sizeof(float));
    return packet;
}

// Copies the samples out, so the result stays valid after the packet is released. The packet must
// be a heightfield and remains the caller's to release.
inline std::vector<float> Samples(HXPacket* packet) {
    HeightfieldPayload* field = packet->Heightfield();
    return std::vector<float>(field->samples, field->samples + field->width * field->height);
}

// The caller owns the new packet, as with the other Make helpers; a test passes it on or releases
// it.
inline HXPacket* MakeScalar(float value) {
    HXPacket* packet = Services()->CreatePacket(PacketScalar);
    packet->Scalar()->value = value;
    return packet;
}

inline HXPacket* MakeCoordinate(float x, float y) {
    HXPacket* packet = Services()->CreatePacket(PacketCoordinate);
    packet->Coordinate()->x = x;
    packet->Coordinate()->y = y;
    return packet;
}

// A context of the given mode and geometry (origin 0, extents 1).
inline host::runtime::HostBuildContext Context(int32_t mode, int32_t width = 4, int32_t height = 1) {
    host::runtime::HostBuildContext context;
    context.mode = mode;
    context.width = width;
    context.height = height;
    context.extentX = 1.0f;
    context.extentY = 1.0f;
    return context;
}

// A generator of a constant heightfield on each of its outputs.
class ConstantSource : public Generator {
public:
    explicit ConstantSource(float value = 0.75f, int32_t outputCount = 1) : level(value) {
        SetupPorts(0, outputCount, PacketHeightfield);
    }
    const char* GetName() override { return "Constant Source"; }
    // Counts the call before looking at `fail`, so failed builds are counted too. Each output gets
    // its own packet, shaped by the context rather than by the device, and StoreData takes it
    // over, so there is no release here.
    bool Compute(BuildContext* context) override {
        ++computeCalls;
        if (fail) return false;
        for (int32_t o = 0; o < OutputCount(); ++o) {
            HXPacket* packet = Services()->CreatePacket(PacketHeightfield);
            packet->SetGeometry(HeightfieldGeometry{context->width, context->height, context->extentX,
                                                    context->extentY, context->extra0, context->extra1});
            float* samples = packet->Heightfield()->samples;
            for (int32_t i = 0; i < context->width * context->height; ++i) samples[i] = level;
            StoreData(packet, o, context);
        }
        return true;
    }
    float level;
    // When set, Compute returns false before it creates or stores a packet.
    bool fail = false;
    int computeCalls = 0;
};

// A filter that adds `delta` to input 0 and stores it on output 0; further
// outputs get a copy of the result.
class AddFilter : public Filter {
public:
    explicit AddFilter(float amount = 0.5f, int32_t outputCount = 1) : delta(amount) {
        SetupPorts(1, outputCount, PacketHeightfield);
    }
    const char* GetName() override { return "Add Filter"; }
    bool Compute(BuildContext* context) override {
        ++computeCalls;
        // The retrieved packet belongs to this call: it is changed in place, then either released
        // or stored. Without one the build fails.
        HXPacket* packet = RetrieveData(0, context);
        if (!packet) return false;
        if (packet->GetType() != PacketHeightfield) {
            // Nothing has taken the packet over yet, so leaving without this release would leak
            // it.
            HXPacket::Release(packet);
            return false;
        }
        HeightfieldPayload* field = packet->Heightfield();
        for (int32_t i = 0; i < field->width * field->height; ++i) field->samples[i] += delta;
        // The copies are made after the addition, so they carry the result, and before the
        // original is handed to output 0, after which it is no longer this method's to use. With
        // three outputs, 1 and 2 get clones and 0 gets the packet itself.
        for (int32_t o = 1; o < OutputCount(); ++o) StoreData(packet->Clone(), o, context);
        StoreData(packet, 0, context);
        return true;
    }
    float delta;
    int computeCalls = 0;
};

// Counts live packets and host blocks around every test.
class KitTest : public ::testing::Test {
protected:
    // Points the kit at the host's services and records the baselines. A derived fixture that
    // overrides this must call it before making packets of its own.
    void SetUp() override {
        hxkit::gServices = Services();
        livePackets_ = host::runtime::Counters().live;
        liveBlocks_ = host::runtime::SampleBlocks::Instance().LiveBlocks();
    }
    // Compares with the baselines instead of zero, so packets alive before the test do not matter.
    // A derived fixture has to drop what its devices and ports hold before calling this.
    void TearDown() override {
        EXPECT_EQ(host::runtime::Counters().live, livePackets_) << "packets leaked or destroyed twice";
        EXPECT_EQ(host::runtime::SampleBlocks::Instance().LiveBlocks(), liveBlocks_) << "host blocks leaked";
    }

private:
    int64_t livePackets_ = 0;
    int64_t liveBlocks_ = 0;
};

// Links output `output` of `from` to `input` the way the host does.
inline bool Link(Device& from, int32_t output, Port* input) {
    // Drops an existing connection first, so a test can relink an input without a separate step.
    // The input must not be null and the output index must exist, as neither is checked; the
    // result is what Connect answers.
    if (input->GetConnection()) input->Disconnect(nullptr);
    return from.outputs[static_cast<size_t>(output)]->Connect(input);
}

}  // namespace hxtest
