// The authors' test support (kit/testing/DeviceTest.h): its checks report
// the faults of devices that have them, and its services, packets and
// feeder behave as a host's would for the kit.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "kit/DeviceType.h"
#include "kit/Heightfields.h"
#include "kit/Services.h"
#include "kit/testing/DeviceTest.h"

using namespace hxkit::testing;

namespace {

// Scales its input by "Gain": the port that drives the parameter shows.
class Scaler : public hxkit::DeviceType<Scaler, Filter> {
public:
    Scaler() : DeviceType("SCLR") {
        SetupPorts(1, 1, PacketHeightfield);
        Parameter gain("Gain", 1.0f, 0.0f, 2.0f, 0);
        AddParameter(gain, 0);
        parameters.Get(0)->SetDescription("a text on the host's heap");
    }
    bool Compute(BuildContext* context) override {
        HXPacket* packet = RetrieveData(0, context);
        if (!packet) return false;
        float* samples = nullptr;
        int32_t count = 0;
        if (packet->GetType() != PacketHeightfield || !hxkit::HeightfieldSamples(packet, samples, count)) {
            HXPacket::Release(packet);
            return false;
        }
        const float gain = GetFloatParameter("Gain")->value.f;
        for (int32_t i = 0; i < count; ++i) samples[i] *= gain;
        StoreData(packet, 0, context);
        return true;
    }
};

// A fresh heightfield of the build's size, all ones.
class Ones : public hxkit::DeviceType<Ones, Generator> {
public:
    Ones() : DeviceType("ONES") { SetupPorts(0, 1, PacketHeightfield); }
    bool Compute(BuildContext* context) override {
        HXPacket* packet = hxkit::CreateHeightfield(context);
        if (!packet) return false;
        float* samples = nullptr;
        int32_t count = 0;
        hxkit::HeightfieldSamples(packet, samples, count);
        for (int32_t i = 0; i < count; ++i) samples[i] = 1.0f;
        StoreData(packet, 0, context);
        return true;
    }
};

// Takes any form it is offered: the refusal check must say so.
class TakesAnything : public hxkit::DeviceType<TakesAnything, Filter> {
public:
    TakesAnything() : DeviceType("TKAN") {}
    bool Load(std::istream&) override { return true; }
    bool Compute(BuildContext*) override { return false; }
};

// Reads only its tag: a form cut right after it is taken.
class ReadsOnlyTheTag : public hxkit::DeviceType<ReadsOnlyTheTag, Filter> {
public:
    ReadsOnlyTheTag() : DeviceType("TAGS") {}
    bool Load(std::istream& in) override {
        char read[4] = {};
        return in.read(read, 4) && std::memcmp(read, "TAGS", 4) == 0;
    }
    bool Compute(BuildContext*) override { return false; }
};

// Changes its label with every save: its form never reads back into the
// same bytes.
class SavesMore : public hxkit::DeviceType<SavesMore, Filter> {
public:
    SavesMore() : DeviceType("SVMR") {}
    bool Save(std::ostream& out) override {
        static int32_t saves = 0;
        SetLabel(std::to_string(++saves).c_str());
        return DeviceType::Save(out);
    }
    bool Compute(BuildContext*) override { return false; }
};

// Keeps a reference of what it retrieves, and reports progress and asks for
// a packet from a thread of its own: the leak count, the context and the
// services must show all three.
class Careless : public hxkit::DeviceType<Careless, Filter> {
public:
    Careless() : DeviceType("CRLS") { SetupPorts(1, 1, PacketHeightfield); }
    bool Compute(BuildContext* context) override {
        kept = RetrieveData(0, context);
        std::thread([&] {
            context->ReportProgress(this, 1, 1);
            HXPacket::Release(hxkit::gServices->CreatePacket(PacketScalar));
        }).join();
        return kept != nullptr;
    }
    HXPacket* kept = nullptr;
};

TEST(DeviceTestSupport, TheSavedFormChecksNameTheFaultOfEachDevice) {
    TestServices services;
    {
        Scaler sound;
        TakesAnything lax;
        ReadsOnlyTheTag shallow;
        SavesMore growing;
        struct Case {
            Device& device;
            std::string roundTrip;  // a part of the reason, or "" for a pass
            std::string damaged;
        } cases[] = {
            {sound, "", ""},
            {lax, "", "the form under another tag was taken"},
            {shallow, "", "the form cut to 4 bytes was taken"},
            {growing, "saved again, the form differs", ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.device.tag));
            const std::string roundTrip = SavedFormRoundTrips(c.device);
            const std::string damaged = RefusesDamagedForms(c.device);
            if (c.roundTrip.empty()) EXPECT_EQ(roundTrip, "");
            else EXPECT_NE(roundTrip.find(c.roundTrip), std::string::npos) << roundTrip;
            if (c.damaged.empty()) EXPECT_EQ(damaged, "");
            else EXPECT_NE(damaged.find(c.damaged), std::string::npos) << damaged;
        }
    }
    EXPECT_EQ(services.Leaks(), "");
}

TEST(DeviceTestSupport, AFedDeviceBuildsAtTheValueItsParameterPortDeliversAndGivesEveryPacketBack) {
    TestServices services;
    {
        Scaler device;
        InputFeeder feeder, gain;
        ASSERT_TRUE(feeder.ConnectInput(device, 0));
        ASSERT_TRUE(gain.ConnectParameter(device, "Gain"));
        EXPECT_FALSE(gain.ConnectParameter(device, "No Such Parameter"));
        EXPECT_FALSE(feeder.ConnectInput(device, 1));
        feeder.Feed(MakeHeightfield(2, 2, {0.0f, 0.25f, 1.0f, 0.6f}));
        gain.Feed(MakeScalar(0.25f));  // a quarter of the range 0..2
        TestContext context(2, 2);
        EXPECT_EQ(device.Build(&context), BuildDone);
        EXPECT_EQ(OutputSamples(device), (std::vector<float>{0.0f, 0.125f, 0.5f, 0.6f * 0.5f}));
        // A full build again only hands the result on; no preview was built.
        EXPECT_EQ(device.Build(&context), BuildAlreadyBuilt);
        EXPECT_EQ(OutputPacket(device, 0, ModePreview), nullptr);

        // A generator's fresh heightfield takes the context's size.
        Ones ones;
        TestContext wide(3, 2, ModePreview);
        EXPECT_EQ(ones.Build(&wide), BuildDone);
        EXPECT_EQ(OutputSamples(ones, 0, ModePreview), std::vector<float>(6, 1.0f));
    }
    EXPECT_EQ(services.Leaks(), "");
}

TEST(DeviceTestSupport, ALeakAndCallsFromAnotherThreadShow) {
    TestServices services;
    Careless device;
    {
        InputFeeder feeder;
        feeder.ConnectInput(device, 0);
        feeder.Feed(MakeHeightfield(3, 1, 0.5f));
        TestContext context(3, 1);
        device.Build(&context);
        EXPECT_EQ(context.otherThreadReports, 1);
        EXPECT_TRUE(context.reports.empty());
        EXPECT_EQ(services.OtherThreadCalls(), 1);
    }
    // The kept packet and its samples.
    EXPECT_EQ(services.LivePackets(), 1);
    EXPECT_EQ(services.LiveBlocks(), 1);
    EXPECT_NE(services.Leaks(), "");
    HXPacket::Release(device.kept);
    EXPECT_EQ(services.Leaks(), "");
}

TEST(DeviceTestSupport, PacketsCloneReadBackAndRunOutOfMemoryAsAHostsDo) {
    TestServices services;
    HXPacket* field = MakeHeightfield(3, 2, {1, 2, 3, 4, 5, 6});
    HXPacket* copy = field->Clone();
    EXPECT_EQ(Samples(copy), Samples(field));
    EXPECT_NE(copy->Heightfield()->samples, field->Heightfield()->samples);
    EXPECT_EQ(copy->Heightfield()->rowStride, &copy->Heightfield()->width);

    std::stringstream form;
    field->Write(form);
    copy->Clear();
    EXPECT_EQ(Samples(copy), std::vector<float>(6, 0.0f));
    EXPECT_TRUE(copy->Read(form));
    EXPECT_EQ(Samples(copy), Samples(field));
    std::stringstream cut(form.str().substr(0, form.str().size() - 1));
    EXPECT_FALSE(copy->Read(cut));
    EXPECT_EQ(Samples(copy), Samples(field));  // a failed read keeps what was there
    HXPacket* scalar = MakeScalar(0.5f);
    std::stringstream scalarForm;
    scalar->Write(scalarForm);
    EXPECT_FALSE(copy->Read(scalarForm));  // a form of another type

    EXPECT_EQ(services.Table()->CreatePacket(64), nullptr);
    Ones ones;
    services.largestBlock = 8;
    TestContext context(3, 1);
    EXPECT_EQ(ones.Build(&context), BuildNothing);  // no memory for 12 bytes of samples
    for (HXPacket* packet : {field, copy, scalar}) HXPacket::Release(packet);
    EXPECT_EQ(services.Leaks(), "");
}

}  // namespace
