// Damaged and hostile device forms: settings and outputs that end early,
// carry flipped bytes or entries whose packets cannot be made or read. None
// may report success falsely, crash, leak a packet or a host block, or leave
// a text unterminated.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "contract/HXPacket.h"
#include "contract/Port.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/PluginReports.h"
#include "host/runtime/SampleBlocks.h"
#include "host/runtime/TestSwitches.h"
#include "kit/Services.h"
#include "tests/support/SavedForms.h"
#include "tests/support/SavedProbeDevice.h"

using hxtest::Bytes;
using hxtest::ProbeDevice;

namespace {

class SavedHostile : public ::testing::Test {
protected:
    void SetUp() override {
        hxkit::gServices = host::runtime::HostServices::Instance().Table();
        host::runtime::Switches().printPluginErrors = false;
        liveBlocks_ = host::runtime::SampleBlocks::Instance().LiveBlocks();
        livePackets_ = host::runtime::Counters().live;
    }
    void TearDown() override {
        host::runtime::PluginReports::Instance().ClearErrors();
        EXPECT_EQ(host::runtime::SampleBlocks::Instance().LiveBlocks(), liveBlocks_) << "host blocks leaked";
        EXPECT_EQ(host::runtime::Counters().live, livePackets_) << "packets leaked";
    }
    int64_t liveBlocks_ = 0;
    int64_t livePackets_ = 0;
};

constexpr int32_t kId = 31;

HXPacket* Heightfield() {
    HXPacket* packet = hxkit::gServices->CreatePacket(PacketHeightfield);
    packet->SetGeometry(HeightfieldGeometry{3, 2, 1.0f, 1.0f, 0, 0});
    for (int i = 0; i < 6; ++i) packet->Heightfield()->samples[i] = 0.125f * static_cast<float>(i);
    return packet;
}

std::string PacketForm(HXPacket* packet) {
    std::ostringstream out;
    packet->Write(out);
    return out.str();
}

// A settings form with a label, a described parameter and every field set.
std::string SettingsForm() {
    ProbeDevice d;
    d.SetLabel("label");
    d.deviceId = kId;
    d.parameters.Get(0)->SetDescription("what the level does");
    d.parameters.Get(0)->value.f = 0.5f;
    std::ostringstream out;
    d.Save(out);
    return out.str();
}

// An outputs form with a packet on both ports.
std::string OutputsForm() {
    ProbeDevice d;
    d.deviceId = kId;
    d.GetOutput(0)->StoreSlot(0, Heightfield());
    d.GetOutput(1)->StoreSlot(0, Heightfield());
    std::ostringstream out;
    d.SaveOutputs(out);
    return out.str();
}

struct Result {
    bool settings;
    bool outputs;
};

// Loads `bytes` both ways into fresh devices and checks what a load may
// never leave behind, whatever it answered.
Result LoadBoth(const std::string& bytes) {
    Result result{};
    {
        ProbeDevice d;
        d.deviceId = kId;
        std::istringstream in(bytes);
        result.settings = d.Load(in);
        EXPECT_TRUE(std::memchr(d.label, 0, sizeof(d.label)));
        for (const Parameter& p : d.parameters.list) EXPECT_TRUE(std::memchr(p.name, 0, sizeof(p.name)));
        std::ostringstream again;
        EXPECT_TRUE(d.Save(again));
    }
    {
        ProbeDevice d;
        d.deviceId = kId;
        std::istringstream in(bytes);
        try {
            result.outputs = d.LoadOutputs(in);
        } catch (const HXException&) {
            result.outputs = false;  // a packet ran out of memory reading itself
        }
        if (!result.outputs) {
            EXPECT_FALSE(d.IsBuilt(0));
        }
        std::ostringstream again;
        EXPECT_TRUE(d.SaveOutputs(again));
    }
    return result;
}

TEST_F(SavedHostile, EveryPrefixFails) {
    const std::string settings = SettingsForm();
    const std::string outputs = OutputsForm();
    for (size_t n = 0; n < settings.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(LoadBoth(settings.substr(0, n)).settings);
    }
    for (size_t n = 0; n < outputs.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(LoadBoth(outputs.substr(0, n)).outputs);
    }
    EXPECT_TRUE(LoadBoth(settings).settings);
    EXPECT_TRUE(LoadBoth(outputs).outputs);
}

TEST_F(SavedHostile, FlippedBytes) {
    host::runtime::Switches().maxSampleBytes = 1 << 20;
    for (const std::string& form : {SettingsForm(), OutputsForm()}) {
        for (size_t at = 0; at < form.size(); ++at) {
            for (unsigned mask : {0x01u, 0x80u, 0xFFu}) {
                std::string bytes = form;
                bytes[at] = static_cast<char>(bytes[at] ^ mask);
                LoadBoth(bytes);
            }
        }
    }
    host::runtime::Switches().maxSampleBytes = uint64_t{1} << 30;
}

// An entry whose packet cannot be made, or cannot read itself, is given
// back and not stored; entries before it stay, the built mark does not come.
TEST_F(SavedHostile, EntriesThatGiveNoPacket) {
    HXPacket* model = Heightfield();
    const std::string packet = PacketForm(model);
    HXPacket::Release(model);
    const std::string good = Bytes().raw("OUTY").i32(PacketHeightfield).raw(packet).str();
    struct Case {
        const char* what;
        std::string second;
    } cases[] = {
        {"no packet of that type", Bytes().raw("OUTY").i32(3).raw(packet).str()},
        {"negative type code", Bytes().raw("OUTY").i32(-4).str()},
        {"packet form cut short", Bytes().raw("OUTY").i32(PacketHeightfield).raw(packet.substr(0, 20)).str()},
        {"another kind's form", Bytes().raw("OUTY").i32(PacketCoordinate).raw(packet).str()},
        {"foreign entry tag", "OUTZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeDevice d;
        d.deviceId = kId;
        const std::string form = Bytes().raw("DSES").u8(1).i32(kId).u8(2).raw(good).raw(c.second).str();
        const int64_t before = host::runtime::Counters().live;
        std::istringstream in(form);
        EXPECT_FALSE(d.LoadOutputs(in));
        EXPECT_NE(d.GetOutput(0)->slots[0], nullptr) << "the entry before stays stored";
        EXPECT_EQ(d.GetOutput(1)->slots[0], nullptr);
        EXPECT_FALSE(d.IsBuilt(0));
        EXPECT_EQ(host::runtime::Counters().live, before + 1) << "only the first entry's packet lives";
    }
}

// Running out of memory while a packet reads itself is the host's to
// handle; the half-read packet is not left behind.
TEST_F(SavedHostile, PacketReadThrows) {
    HXPacket* model = Heightfield();
    const std::string form =
        Bytes().raw("DSES").u8(1).i32(kId).u8(2).raw("OUTY").i32(PacketHeightfield).raw(PacketForm(model)).raw("OUTN").str();
    HXPacket::Release(model);
    ProbeDevice d;
    d.deviceId = kId;
    host::runtime::Switches().throwOnNextRead = true;
    std::istringstream in(form);
    EXPECT_THROW(d.LoadOutputs(in), HXException);
    EXPECT_EQ(d.GetOutput(0)->slots[0], nullptr);
}

TEST_F(SavedHostile, LabelWithoutItsZero) {
    std::string form = SettingsForm();
    form.replace(18, 24, std::string(24, 'L'));
    ProbeDevice d;
    std::istringstream in(form);
    ASSERT_TRUE(d.Load(in));
    EXPECT_EQ(std::string(d.label), std::string(23, 'L'));
}

}  // namespace
