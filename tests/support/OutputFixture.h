// Shared pieces of the output-device tests: a build context, an upstream
// device that stores one packet per build, and a fixture that proves every
// test gives back all packets and host memory it used.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/SampleBlocks.h"
#include "kit/Kinds.h"
#include "kit/Services.h"

namespace hxtest {

class OutputContext : public BuildContext {
public:
    explicit OutputContext(int32_t buildMode, int32_t size = 4) {
        mode = buildMode;
        width = size;
        height = size;
        extentX = 1.0f;
        extentY = 1.0f;
    }
    void ReportProgress(Device*, int32_t, int32_t) override {}
};

// A heightfield of `size` x `size` samples, all `value`; one reference.
inline HXPacket* MakeHeightfield(float value, int32_t size = 4) {
    HXPacket* packet = hxkit::gServices->CreatePacket(PacketHeightfield);
    HeightfieldGeometry geometry{size, size, 1.0f, 1.0f, 0, 0};
    packet->SetGeometry(geometry);
    HeightfieldPayload* field = packet->Heightfield();
    for (int32_t i = 0; i < size * size; ++i) field->samples[i] = value;
    return packet;
}

inline float FirstSample(HXPacket* packet) { return packet->Heightfield()->samples[0]; }

inline bool InUse(const HXPacket* packet) {
    return (static_cast<uint32_t>(packet->pagingState) & HXPacket::kInUseBits) == HXPacket::kInUseBits;
}

// Stores a packet of `type` on output 0 each time it computes: a heightfield
// of the context's geometry filled with `value`, or a blank packet.
class Source : public Generator {
public:
    Source() { SetupPorts(0, 1, PacketHeightfield | PacketCoordinate); }
    bool Compute(BuildContext* context) override {
        HXPacket* packet = hxkit::gServices->CreatePacket(type);
        if (!packet) return false;
        if (type == PacketHeightfield) {
            HeightfieldGeometry geometry{context->width, context->height, context->extentX,
                                         context->extentY, context->extra0, context->extra1};
            packet->SetGeometry(geometry);
            for (int32_t i = 0; i < context->width * context->height; ++i)
                packet->Heightfield()->samples[i] = value;
        }
        StoreData(packet, 0, context);
        return true;
    }

    float value = 0.25f;
    int32_t type = PacketHeightfield;
};

inline int64_t LivePackets() { return host::runtime::Counters().live; }

// Every test must end with as many live packets and host blocks as it began.
class LeakCheckedTest : public ::testing::Test {
protected:
    void SetUp() override {
        hxkit::gServices = host::runtime::HostServices::Instance().Table();
        blocks_ = host::runtime::SampleBlocks::Instance().LiveBlocks();
        packets_ = LivePackets();
    }
    void TearDown() override {
        host::runtime::HostServices::Instance().SetEditor({});
        EXPECT_EQ(host::runtime::SampleBlocks::Instance().LiveBlocks(), blocks_) << "host blocks leaked";
        EXPECT_EQ(LivePackets(), packets_) << "packets leaked";
    }

private:
    int64_t blocks_ = 0;
    int64_t packets_ = 0;
};

}  // namespace hxtest
