// The device's settings form ("SPRK" in its tagged envelope) for every
// format version, and the outputs form ("DSES").
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "contract/HXPacket.h"
#include "contract/Port.h"
#include "host/runtime/DeviceIds.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/SampleBlocks.h"
#include "kit/Services.h"
#include "tests/support/SavedForms.h"
#include "tests/support/SavedProbeDevice.h"

using hxtest::Bits;
using hxtest::Block;
using hxtest::Bytes;
using hxtest::ProbeDevice;
using hxtest::Record;

namespace {

// Saves devices or builds their bytes by hand, loads them into fresh ProbeDevice objects and
// compares fields, stream positions and re-saved bytes. The settings form carries the device
// identifier that the outputs form must match, so the two loads depend on each other. SetUp
// installs the service table, which has to come before a packet is created, and notes the live
// block and packet counts. TearDown expects the same counts, so each test, refused loads included,
// must give back what it made.
class SavedDevice : public ::testing::Test {
protected:
    void SetUp() override {
        hxkit::gServices = host::runtime::HostServices::Instance().Table();
        // Baselines rather than zero, so what was alive before the test is not blamed on it.
        liveBlocks_ = host::runtime::SampleBlocks::Instance().LiveBlocks();
        livePackets_ = host::runtime::Counters().live;
    }
    void TearDown() override {
        // The test body's local devices are destroyed by now, and the packets in their slots must
        // have gone with them.
        EXPECT_EQ(host::runtime::SampleBlocks::Instance().LiveBlocks(), liveBlocks_);
        EXPECT_EQ(host::runtime::Counters().live, livePackets_);
    }
    int64_t liveBlocks_ = 0;
    int64_t livePackets_ = 0;
};

std::string Saved(Device& device) {
    std::ostringstream out;
    // A failed save is recorded but does not stop the test: the ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(device.Save(out));
    return out.str();
}

std::string SavedOutputs(Device& device) {
    std::ostringstream out;
    EXPECT_TRUE(device.SaveOutputs(out));
    return out.str();
}

bool Load(Device& device, const std::string& bytes) {
    // The stream ends with this call, so tests that check how far a load read make their own.
    std::istringstream in(bytes);
    return device.Load(in);
}

bool LoadOutputs(Device& device, const std::string& bytes) {
    std::istringstream in(bytes);
    return device.LoadOutputs(in);
}

// A 2 x 1 heightfield with the given samples; one reference for the caller.
HXPacket* Heightfield(float a, float b) {
    HXPacket* packet = hxkit::gServices->CreatePacket(PacketHeightfield);
    // The geometry comes before the samples because it sets how many there are: 2 x 1 gives the
    // two written below.
    packet->SetGeometry(HeightfieldGeometry{2, 1, 1.0f, 1.0f, 0, 0});
    packet->Heightfield()->samples[0] = a;
    packet->Heightfield()->samples[1] = b;
    return packet;
}

std::string PacketForm(HXPacket* packet) {
    std::ostringstream out;
    // The packet's own bytes without an entry tag or type code, to be embedded in an expected
    // outputs form or compared after a load.
    packet->Write(out);
    return out.str();
}

TEST_F(SavedDevice, SettingsRoundTrip) {
    ProbeDevice a;
    a.hostData[0] = 7;
    a.hostData[1] = -9;
    a.SetLabel("my label");
    a.enabled = false;
    a.bypass = true;
    a.keepOverride = 2;
    a.coordinateMode = 1;
    a.position[0] = 0.125f;
    a.position[1] = -3.0f;
    a.deviceId = 4242;
    a.parameters.Get(0)->value.f = 0.625f;
    const std::string form = Saved(a);
    ASSERT_EQ(form.substr(0, 10), std::string("EXPR\x01SPRK\x09", 10));
    // Offset 42 is 5 bytes of envelope, 4 of tag, 1 of version, 8 of host data and 24 of label.
    // Bit 0 is enabled and bit 1 is bypass, so this device gives 2.
    EXPECT_EQ(form[42], '\x02') << "state bits: bypass only";

    ProbeDevice b;
    ASSERT_TRUE(Load(b, form));
    EXPECT_EQ(b.hostData[1], -9);
    EXPECT_STREQ(b.label, "my label");
    EXPECT_FALSE(b.enabled);
    EXPECT_TRUE(b.bypass);
    EXPECT_EQ(b.keepOverride, 2);
    EXPECT_EQ(b.coordinateMode, 1);
    EXPECT_EQ(b.position[1], -3.0f);
    EXPECT_EQ(b.deviceId, 4242);
    EXPECT_EQ(b.parameters.Get(0)->value.f, 0.625f);
    // Saving again also covers what is not compared by name above, such as hostData[0].
    EXPECT_EQ(Saved(b), form);

    // A kit kind without an envelope writes the same from the base form on.
    std::ostringstream base;
    // The qualified call skips the override that adds the envelope, whose tag and version byte are
    // the 5 bytes cut off below.
    ASSERT_TRUE(a.Device::Save(base));
    EXPECT_EQ(base.str(), form.substr(5));
}

// What a reader takes from each format version.
TEST_F(SavedDevice, EveryFormatVersion) {
    Record level;
    level.name = "Level";
    level.type = ParameterType::Float;
    level.value = Bits(0.5f);
    const std::string block = Block(level.Form(), 1);
    // Saving writes version 9; 10 and 255 show that higher numbers are read with the same layout
    // rather than refused.
    for (int v : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 255}) {
        SCOPED_TRACE("version " + std::to_string(v));
        Bytes b;
        b.raw("EXPR").u8(1).raw("SPRK").u8(static_cast<uint32_t>(v)).i32(11).i32(-22);
        if (v >= 3) b.fixed("Saved label", 24);
        // Both bits are set from version 5 on, but bypass is taken from version 7 on, so versions
        // 5 and 6 must load as enabled and not bypassed.
        if (v >= 5) b.u8(0x03);
        if (v >= 8) b.u8(2).u8(3).f32(0.25f).f32(0.75f);
        if (v >= 9) b.i32(777);
        // The parameter block closes the form, so its offset depends on the version: 42 in version
        // 4, 57 in version 9.
        if (v >= 4) b.raw(block);

        ProbeDevice d;
        // Values unlike the defaults tell a reset from a field left alone. Below version 8
        // keepOverride stays 1, while coordinateMode goes to 0 and the position to 0.5.
        d.enabled = false;
        d.keepOverride = 1;
        d.coordinateMode = 1;
        d.position[0] = 0.1f;
        d.position[1] = 0.2f;
        d.deviceId = 1234;
        // The trailing text would reveal a reader that takes bytes past its own form.
        std::istringstream in(b.str() + "next");
        ASSERT_TRUE(d.Load(in));
        EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(b.size())) << "read exactly the form";
        EXPECT_EQ(d.hostData[0], 11);
        EXPECT_EQ(d.hostData[1], -22);
        EXPECT_STREQ(d.label, v >= 3 ? "Saved label" : "");
        EXPECT_EQ(d.enabled, v >= 5);
        EXPECT_EQ(d.bypass, v >= 7);
        EXPECT_EQ(d.keepOverride, v >= 8 ? 2 : 1);
        EXPECT_EQ(d.coordinateMode, v >= 8 ? 3 : 0);
        EXPECT_EQ(d.position[0], v >= 8 ? 0.25f : 0.5f);
        EXPECT_EQ(d.position[1], v >= 8 ? 0.75f : 0.5f);
        if (v < 5) {
            // Three outcomes for the identifier: below version 5 it is left alone, from 5 to 8 a
            // fresh one is drawn, and from 9 on the stored one is used.
            EXPECT_EQ(d.deviceId, 1234);
        } else if (v < 9) {
            EXPECT_EQ(d.deviceId, host::runtime::DeviceIds::Instance().Last());
        } else {
            EXPECT_EQ(d.deviceId, 777);
        }
        EXPECT_EQ(d.parameters.Get(0)->value.f, v >= 4 ? 0.5f : 0.0f);
    }
}

TEST_F(SavedDevice, RefusedSettings) {
    ProbeDevice source;
    source.SetLabel("kept");
    const std::string form = Saved(source);
    // Each case damages one part of a good form. The base tag sits at offset 5, after the
    // envelope; the parameter block starts at 57 and its own tag lies 2 bytes in, so bytes 59 to
    // 62 are replaced.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"foreign tag", "EXIV" + form.substr(4)},
        {"short tag", "EXP"},
        {"no base form", form.substr(0, 5) + "SPRX" + form.substr(9)},
        {"foreign parameter block", form.substr(0, 57 + 2) + "PARX" + form.substr(57 + 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeDevice d;
        EXPECT_FALSE(Load(d, c.bytes));
    }
    // A foreign tag is refused before anything is read or changed.
    ProbeDevice d;
    d.SetLabel("mine");
    std::istringstream in("EXIV" + form.substr(4));
    EXPECT_FALSE(d.Load(in));
    // Position 4 shows that nothing beyond the envelope tag was consumed.
    EXPECT_EQ(in.tellg(), 4);
    EXPECT_STREQ(d.label, "mine");
}

TEST_F(SavedDevice, OutputsForm) {
    ProbeDevice a;
    a.deviceId = 0x01020304;
    HXPacket* packet = Heightfield(0.25f, 0.75f);
    // The port owns the packet from here on; the pointer stays usable as long as a holds it.
    a.GetOutput(0)->StoreSlot(0, packet);
    a.GetOutput(1)->StoreSlot(1, Heightfield(1, 1));  // previews are never written
    const std::string form = SavedOutputs(a);
    hxtest::KeepProduced("outputs_two_ports.bin", form);
    // The header is tag, version, device identifier and port count. Then each port has one entry:
    // OUTY with type code and packet, or OUTN when slot 0 is empty, as on port 1, whose packet is
    // in slot 1.
    const std::string expected = Bytes()
                                     .raw("DSES").u8(1).i32(0x01020304).u8(2)
                                     .raw("OUTY").i32(PacketHeightfield).raw(PacketForm(packet))
                                     .raw("OUTN")
                                     .str();
    EXPECT_EQ(form, expected);
    EXPECT_EQ(packet->pagingState & static_cast<int32_t>(HXPacket::kInUseBits), 0)
        << "saving leaves the packet not in use";

    ProbeDevice b;
    // An outputs form is accepted only by the device it names, so the identifiers must agree
    // before loading.
    b.deviceId = a.deviceId;
    HXPacket* kept = Heightfield(9, 9);
    b.GetOutput(1)->StoreSlot(0, kept);
    ASSERT_TRUE(LoadOutputs(b, form));
    // One restored packet is enough to mark mode 0 as built, although the second entry is OUTN.
    EXPECT_TRUE(b.IsBuilt(0));
    HXPacket* restored = b.GetOutput(0)->slots[0];
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(PacketForm(restored), PacketForm(packet));
    EXPECT_EQ(b.GetOutput(1)->slots[0], kept) << "OUTN leaves the port as it was";

    ProbeDevice empty;
    empty.deviceId = 5;
    const std::string none = SavedOutputs(empty);
    EXPECT_EQ(none, Bytes().raw("DSES").u8(1).i32(5).u8(2).raw("OUTN").raw("OUTN").str());
    ProbeDevice c;
    c.deviceId = 5;
    ASSERT_TRUE(LoadOutputs(c, none));
    // A form without packets loads successfully but marks no mode as built.
    EXPECT_EQ(c.builtFlags, 0u);
}

TEST_F(SavedDevice, RefusedOutputs) {
    const std::string entries = "OUTNOUTN";
    // The loading device has identifier 5 and two ports, so each case is wrong in one respect.
    // Type code 3 names no packet the host can make.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"foreign tag", Bytes().raw("OSES").u8(1).i32(5).u8(2).raw(entries).str()},
        {"other device", Bytes().raw("DSES").u8(1).i32(6).u8(2).raw(entries).str()},
        {"other port count", Bytes().raw("DSES").u8(1).i32(5).u8(1).raw(entries).str()},
        {"foreign entry", Bytes().raw("DSES").u8(1).i32(5).u8(2).raw("OUTNOUTX").str()},
        {"unknown packet type", Bytes().raw("DSES").u8(1).i32(5).u8(2).raw("OUTY").i32(3).str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProbeDevice d;
        d.deviceId = 5;
        EXPECT_FALSE(LoadOutputs(d, c.bytes));
        // Must hold even for the foreign entry case, where the first entry is valid and the load
        // fails at the second.
        EXPECT_EQ(d.builtFlags, 0u);
        EXPECT_EQ(d.GetOutput(0)->slots[0], nullptr);
    }
}

// A fresh identifier from an older settings form disowns the outputs saved
// under the old one.
TEST_F(SavedDevice, OlderSettingsDisownOutputs) {
    ProbeDevice a;
    a.deviceId = 900;
    a.GetOutput(0)->StoreSlot(0, Heightfield(0, 1));
    const std::string outputs = SavedOutputs(a);
    std::string settings = Saved(a);

    ProbeDevice same;
    // The unaltered form carries identifier 900, so the outputs are accepted; this shows that the
    // later refusal comes from the changed version.
    ASSERT_TRUE(Load(same, settings));
    EXPECT_TRUE(LoadOutputs(same, outputs));

    // Index 9 is the version byte, after 5 bytes of envelope and 4 of tag.
    settings[9] = 8;                   // format version 8: no stored identifier
    // The base form has 48 bytes before the identifier: 4 tag, 1 version, 8 host data, 24 label, 1
    // state, 2 mode bytes and 8 position. Left in, the identifier would be read as the start of
    // the parameter block.
    settings.erase(5 + 48, 4);         // drop the identifier
    ProbeDevice older;
    // Preset to the matching identifier, so the refusal below can only follow from the load
    // replacing it.
    older.deviceId = 900;
    ASSERT_TRUE(Load(older, settings));
    EXPECT_NE(older.deviceId, 900);
    EXPECT_FALSE(LoadOutputs(older, outputs));
}

}  // namespace
