// Inverter (its declared answers are in declared_answers_test.cpp): 1 - h
// on every sample without clamping, on the packet it was handed, passed on
// through output 0; refusals; and the saved envelope of all three computing
// sample devices.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "devices/Inverter.h"
#include "devices/SimpleGenerator.h"
#include "devices/SimpleWorldEffect.h"
#include "host/runtime/Project.h"
#include "tests/support/DeviceFixtures.h"

namespace {

using hxtest::KitTest;

// Stores a copy of `packet` on its output whenever it computes.
class Feeder : public Generator {
public:
    explicit Feeder(HXPacket* packet, int32_t typeMask = PacketHeightfield) : packet_(packet) {
        SetupPorts(0, 1, typeMask);
    }
    ~Feeder() override { HXPacket::Release(packet_); }
    const char* GetName() override { return "Feeder"; }
    bool Compute(BuildContext* context) override {
        StoreData(packet_->Clone(), 0, context);
        return true;
    }

private:
    HXPacket* packet_;
};

class InverterTest : public KitTest {
protected:
    // Feeds `packet` to a fresh inverter's input and computes it.
    bool Run(HXPacket* packet) {
        DropFeeder();
        feeder = std::make_unique<Feeder>(packet);
        EXPECT_TRUE(hxtest::Link(*feeder, 0, inverter.inputs[0]));
        EXPECT_TRUE(feeder->Compute(&context));
        return inverter.Compute(&context);
    }
    HXPacket* Result() { return inverter.outputs[0]->slots[ModePreview]; }
    void DropFeeder() {
        if (feeder) inverter.inputs[0]->Disconnect(nullptr);
        feeder.reset();
    }
    void TearDown() override {
        DropFeeder();
        inverter.Invalidate(ModeAll);
        KitTest::TearDown();
    }

    host::runtime::HostBuildContext context = hxtest::Context(ModePreview);
    host::runtime::Project project;
    Inverter inverter;
    std::unique_ptr<Feeder> feeder;
};

TEST_F(InverterTest, InvertsEverySampleWithoutClamping) {
    // Odd length, so that a vectorised loop's remainder is reached too.
    const std::vector<float> heights = {0.0f, 0.25f, 1.0f, 0.6f, -0.2f, 1.5f, 0.1f, 0.9f, 3.0f};
    ASSERT_TRUE(Run(hxtest::MakeHeightfield(heights)));
    ASSERT_NE(Result(), nullptr);
    const std::vector<float> result = hxtest::Samples(Result());
    ASSERT_EQ(result.size(), heights.size());
    for (size_t i = 0; i < heights.size(); ++i) EXPECT_EQ(result[i], 1.0f - heights[i]) << i;
    EXPECT_EQ(result[4], 1.2f);
    EXPECT_EQ(result[5], -0.5f);
    EXPECT_STREQ(Result()->name, "Inverter: O0 : P1");
}

TEST_F(InverterTest, DrivingTheDummyParameterChangesNothing) {
    // A scalar on the parameter's port is read (and taken over) but does not
    // reach the heights.
    Feeder driver(hxtest::MakeScalar(0.8f), PacketParameter | PacketScalar);
    inverter.project = project.Record();  // parameter ports are read only with a project
    ASSERT_TRUE(driver.outputs[0]->Connect(inverter.parameterPorts[0]));
    ASSERT_TRUE(driver.Compute(&context));
    ASSERT_TRUE(Run(hxtest::MakeHeightfield({0.25f, 0.5f})));
    EXPECT_EQ(hxtest::Samples(Result()), (std::vector<float>{0.75f, 0.5f}));
    EXPECT_EQ(inverter.parameters.Get(0)->value.f, 0.8f);
    driver.outputs[0]->Disconnect(nullptr);
    inverter.parameterPorts[0]->ReleaseSlots(ModeAll);
}

TEST_F(InverterTest, EmptyHeightfieldsPassUnchanged) {
    for (auto size : {std::pair<int32_t, int32_t>{0, 4}, {3, 0}, {0, 0}}) {
        HXPacket* packet = hxtest::Services()->CreatePacket(PacketHeightfield);
        packet->SetGeometry(HeightfieldGeometry{size.first, size.second, 1.0f, 1.0f, 0, 0});
        EXPECT_TRUE(Run(packet));
        ASSERT_NE(Result(), nullptr);
        EXPECT_EQ(Result()->Heightfield()->width, size.first);
        EXPECT_EQ(Result()->Heightfield()->height, size.second);
    }
}

TEST_F(InverterTest, RefusesNoInputAndOtherPacketTypes) {
    EXPECT_FALSE(inverter.Compute(&context));  // not connected
    EXPECT_EQ(Result(), nullptr);

    ASSERT_TRUE(Run(hxtest::MakeHeightfield({0.5f})));
    HXPacket* earlier = Result();
    EXPECT_FALSE(Run(hxtest::MakeScalar(0.5f)));  // refused and released
    EXPECT_EQ(Result(), earlier);
    EXPECT_EQ(hxtest::Samples(earlier), std::vector<float>{0.5f});

    // A heightfield claiming 2^30 samples, more than a 32-bit byte count
    // holds, with a block of four: refused (not run past the block's end).
    HXPacket* oversized = hxtest::MakeHeightfield({0.25f, 0.25f, 0.25f, 0.25f});
    oversized->Heightfield()->width = 32768;
    oversized->Heightfield()->height = 32768;
    inverter.inputs[0]->StoreSlot(ModePreview, oversized);
    EXPECT_FALSE(inverter.Compute(&context));
    EXPECT_EQ(Result(), earlier);
    EXPECT_EQ(inverter.inputs[0]->slots[ModePreview], nullptr);
}

TEST_F(InverterTest, SavesInTheTaggedEnvelope) {
    // Each computing sample device saves its tag, version 1 and the base
    // form; a fresh device of the same type reads it back, another refuses it.
    Inverter inverterDevice;
    SimpleGenerator generatorDevice;
    SimpleWorldEffect worldDevice;
    Device* devices[] = {&inverterDevice, &generatorDevice, &worldDevice};
    for (Device* device : devices) {
        SCOPED_TRACE(device->tag);
        std::ostringstream out;
        ASSERT_TRUE(device->Save(out));
        const std::string bytes = out.str();
        ASSERT_GE(bytes.size(), 9u);
        EXPECT_EQ(bytes.substr(0, 4), device->tag);
        EXPECT_EQ(bytes[4], '\x01');
        EXPECT_EQ(bytes.substr(5, 4), "SPRK");
        for (Device* reader : devices) {
            std::unique_ptr<Device> fresh(reader->factory());
            std::istringstream in(bytes);
            EXPECT_EQ(fresh->Load(in), reader == device) << "read by " << reader->tag;
        }
    }
}

}  // namespace
