// What the kit does for every device type (kit/DeviceType.h): the factory
// stops every exception a constructor throws and zeroes the tag padding, the
// shared deleter takes null, and DeviceType gives a device its tag, factory,
// deleter and the enveloped settings form; and the catalogue entry
// described from a device-table entry (kit/DeviceTable.h).
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "devices/Inverter.h"
#include "devices/SimpleGenerator.h"
#include "devices/SimpleOutput.h"
#include "kit/DeviceTable.h"
#include "kit/DeviceType.h"
#include "tests/support/DeviceFixtures.h"

namespace {

// A filter whose constructor throws what `Thrower::Throw` throws.
template <class Thrower>
class Throwing : public hxkit::DeviceType<Throwing<Thrower>, Filter> {
public:
    Throwing() : hxkit::DeviceType<Throwing<Thrower>, Filter>("THRW") {
        this->SetupPorts(1, 1, PacketHeightfield);  // something to free again
        Thrower::Throw();
    }
    bool Compute(BuildContext*) override { return false; }
};
struct BadAlloc {
    static void Throw() { throw std::bad_alloc(); }
};
struct RuntimeError {
    static void Throw() { throw std::runtime_error("no"); }
};
struct NotAnException {
    static void Throw() { throw 7; }
};

// A generator whose constructor leaves garbage after the tag's NUL.
class Scribbler : public hxkit::DeviceType<Scribbler, Generator> {
public:
    Scribbler() : DeviceType("SCRB") {
        HX_LAYOUT_BEGIN
        std::memset(reinterpret_cast<unsigned char*>(this) + offsetof(Device, tag) + 5, 0xAB, 3);
        HX_LAYOUT_END
    }
    bool Compute(BuildContext*) override { return false; }
};

class DeviceTypeTest : public hxtest::KitTest {};

TEST_F(DeviceTypeTest, FactoryAnswersNullForAnyExceptionOfTheConstructor) {
    EXPECT_EQ(hxkit::Create<Throwing<BadAlloc>>(), nullptr);
    EXPECT_EQ(hxkit::Create<Throwing<RuntimeError>>(), nullptr);
    EXPECT_EQ(hxkit::Create<Throwing<NotAnException>>(), nullptr);
}

TEST_F(DeviceTypeTest, FactoryZeroesTheTagPadding) {
    Device* device = hxkit::Create<Scribbler>();
    ASSERT_NE(device, nullptr);
    unsigned char field[8];
    HX_LAYOUT_BEGIN
    std::memcpy(field, reinterpret_cast<unsigned char*>(device) + offsetof(Device, tag), sizeof field);
    HX_LAYOUT_END
    EXPECT_EQ(std::memcmp(field, "SCRB\0\0\0\0", 8), 0);
    device->deleter(device);
}

TEST_F(DeviceTypeTest, DeleterTakesNull) { hxkit::DeleteDevice(nullptr); }

TEST_F(DeviceTypeTest, DeviceCarriesTagFactoryAndDeleterOfItsType) {
    Device* made = hxkit::Create<SimpleGenerator>();
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->tag, "EXSG");
    EXPECT_EQ(made->factory, &hxkit::Create<SimpleGenerator>);
    EXPECT_EQ(made->deleter, &hxkit::DeleteDevice);
    // A sibling made through the stored factory is of the same type.
    Device* sibling = made->factory();
    ASSERT_NE(sibling, nullptr);
    EXPECT_STREQ(sibling->GetName(), "Simple Noise Generator");
    sibling->deleter(sibling);
    made->deleter(made);
}

TEST_F(DeviceTypeTest, SettingsAreSavedAndLoadedInTheEnvelopeOfTheTag) {
    Inverter saved;
    saved.SetLabel("kept");
    std::ostringstream out;
    ASSERT_TRUE(saved.Save(out));
    const std::string bytes = out.str();
    ASSERT_GE(bytes.size(), 9u);
    EXPECT_EQ(bytes.substr(0, 9), std::string("EXIV\x01SPRK", 9));

    Inverter restored;
    std::istringstream in(bytes);
    EXPECT_TRUE(restored.Load(in));
    EXPECT_STREQ(restored.GetLabel(), "kept");

    // Another type's envelope is refused at its tag.
    SimpleGenerator other;
    std::istringstream foreign(bytes);
    EXPECT_FALSE(other.Load(foreign));
}

TEST_F(DeviceTypeTest, KindCodeComesFromTheKindDerivedFrom) {
    EXPECT_EQ(hxkit::EntryOf<Inverter>().kind, KindFilter);
    EXPECT_EQ(hxkit::EntryOf<SimpleGenerator>().kind, KindGenerator);
    EXPECT_EQ(hxkit::EntryOf<SimpleOutput>().kind, KindOutput);
    EXPECT_EQ(hxkit::EntryOf<SimpleOutput>().factory, &hxkit::Create<SimpleOutput>);
}

TEST_F(DeviceTypeTest, DescribeEntryLeavesTheDescriptorAloneUnlessTheEntryMakesADevice) {
    const hxkit::DeviceTableEntry entries[] = {hxkit::EntryOf<Scribbler>(), hxkit::EntryOf<Throwing<BadAlloc>>()};
    DeviceDescriptor d;
    std::memset(&d, 0x5A, sizeof d);
    const DeviceDescriptor before = d;
    for (int32_t index : {-1, 1, 2}) {
        EXPECT_FALSE(hxkit::DescribeEntry(entries, 2, index, &d)) << index;
        EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0) << index;
    }
    EXPECT_FALSE(hxkit::DescribeEntry(entries, 2, 0, nullptr));

    ASSERT_TRUE(hxkit::DescribeEntry(entries, 2, 0, &d));
    EXPECT_EQ(std::memcmp(d.tag, "SCRB\0\0\0\0", 8), 0);
    EXPECT_EQ(d.factory, &hxkit::Create<Scribbler>);
    EXPECT_EQ(d.deleter, &hxkit::DeleteDevice);
    EXPECT_STREQ(d.name, "Unknown Device");
    EXPECT_EQ(d.kind, KindGenerator);
    EXPECT_EQ(d.spareInt, 0);
    EXPECT_EQ(d.spareText[0], '\0');
    EXPECT_EQ(d.sparePointer, nullptr);
}

}  // namespace
