// What each sample device declares before it computes anything, one row of
// the table per device: tag, factory and deleter, name and description,
// kind and colour, the flag slots 36, 38 (UsesMask) and 39, its ports, its
// parameters with their ranges, choices and descriptions, and the answers
// only its kind gives.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "devices/Inverter.h"
#include "devices/SimpleGenerator.h"
#include "devices/SimpleOutput.h"
#include "devices/SimpleWorldEffect.h"
#include "kit/DeviceType.h"
#include "tests/support/DeviceFixtures.h"

namespace {

// Checks freshly made devices against a table of expected answers, running the same test once per
// row. Each row names a factory; the test makes a device with it, compares the common answers
// directly, and hands ports and parameters to two helper functions. Answers that only one kind of
// device can give are small functions stored in the row itself. To cover another device, add a row
// to kDevices with a tag of its own, since the tag also becomes the test's name.
struct PortAnswers {
    const char* name;
    // Compared as a whole, so a port that accepts one type more than declared fails too.
    int32_t typeMask;
};

// One expected parameter. The doubles hold every float and every int32_t exactly, so one row type
// serves both kinds of value.
struct ParameterAnswers {
    const char* name;
    int32_t type;
    // Read as float for a Float parameter, as int32_t otherwise.
    double value, minimum, maximum;
    uint32_t scaleFlags, options;
    const char* description;  // null: none
    std::vector<const char*> choices;
};

// An answer of one kind of device: true when the device gives it.
struct KindAnswer {
    // Printed when the answer is not given, so it is worded as the fact that should hold.
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    bool (*given)(Device& device);
};

struct DeclaredAnswers {
    const char* tag;
    DeviceFactory factory;
    const char* name;
    const char* description;
    int32_t kind;
    int32_t color;
    bool flag36, usesMask, flag39;  // slots 36, 38 and 39
    // An empty list is a claim as well: the device must then have no such ports.
    std::vector<PortAnswers> inputs, outputs;
    std::vector<ParameterAnswers> parameters;
    std::vector<KindAnswer> kindAnswers;
};

// The cast is unchecked, so use it only in rows whose factory makes a SimpleOutput.
SimpleOutput& AsOutput(Device& device) { return static_cast<SimpleOutput&>(device); }

// The flags in order: Flag36, UsesMask, Flag39.
const DeclaredAnswers kDevices[] = {
    {"EXIV", &hxkit::Create<Inverter>, "Inverter", "Inverts the heights of a terrain", 4, 0xD5935E,
     true, true, false,
     {{"Primary Input", PacketHeightfield}},
     {{"Primary Output", PacketHeightfield}},
     {{"Dummy Parameter", ParameterType::Float, 0.0, 0.0, 1.0, 0u, 0u, nullptr, {}}},
     {}},
    {"EXSG", &hxkit::Create<SimpleGenerator>, "Simple Noise Generator",
     "Generates some random noise on the terrain!", 1, 0x68B12C,
     true, true, false,
     {},
     {{"Primary Output", PacketHeightfield}},
     {{"Roughness", ParameterType::Float, 0.1f, 0.0, 1.0, 0u, 0u,
       "Roughness controls the amount of noise added to the terrain", {}},
      {"Type", ParameterType::Enumeration, 0, 0, 1, 0u, 0u, "Choose from Simple Noise or a Blank Map!",
       {"Simple", "Blank"}}},
     {}},
    {"EXSW", &hxkit::Create<SimpleWorldEffect>, "Simple World Effect", "Generates a simple sine wave!", 1,
     0x68B12C,
     true, true, true,
     {},
     {{"Primary Output", PacketHeightfield}},
     {{"Spacing", ParameterType::Float, 1.0, 0.1f, 10.0, 0u, 0u, nullptr, {}}},
     {}},
    {"EXSO", &hxkit::Create<SimpleOutput>, "Simple Output", "Demonstrates how to output things", KindOutput,
     0x3030CC,
     false, false, false,
     {{"Primary Input", PacketHeightfield}},
     {},
     {},
     {{"Flag51 is true", [](Device& d) { return AsOutput(d).Flag51(); }},
      {"WriteOutputSet of an empty set is false",
       [](Device& d) {
           std::vector<HXPacket*> none;
           return !AsOutput(d).WriteOutputSet(none, 0);
       }},
      {"Hook52 is false", [](Device& d) { return !AsOutput(d).Hook52(nullptr); }},
      {"outputText is \"null\"", [](Device& d) { return std::strcmp(AsOutput(d).outputText, "null") == 0; }}}},
};

// Test names and failure messages show the tag, not the row's bytes.
void PrintTo(const DeclaredAnswers& row, std::ostream* out) { *out << row.tag; }

// The port function is passed in so that inputs and outputs share these checks.
void ExpectPorts(const std::vector<PortAnswers>& expected, int32_t count, Port* (*port)(Device&, int32_t),
                 Device& device) {
    // A wrong count ends this helper before any port is read, which keeps expected[i] in range;
    // the calling test goes on.
    ASSERT_EQ(count, static_cast<int32_t>(expected.size()));
    for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(port(device, i)->name, expected[i].name);
        EXPECT_EQ(port(device, i)->typeMask, expected[i].typeMask);
    }
}

// Order matters here: parameters are matched by position, and so are their choices.
void ExpectParameter(const Parameter& actual, const ParameterAnswers& expected) {
    SCOPED_TRACE(expected.name);
    EXPECT_STREQ(actual.name, expected.name);
    EXPECT_EQ(actual.type, expected.type);
    // The type decides which member of the value is read. A row's 0.1f survives the trip through
    // double unchanged, so exact comparison works.
    if (expected.type == ParameterType::Float) {
        EXPECT_EQ(actual.value.f, static_cast<float>(expected.value));
        EXPECT_EQ(actual.minimum.f, static_cast<float>(expected.minimum));
        EXPECT_EQ(actual.maximum.f, static_cast<float>(expected.maximum));
    } else {
        EXPECT_EQ(actual.value.i, static_cast<int32_t>(expected.value));
        EXPECT_EQ(actual.minimum.i, static_cast<int32_t>(expected.minimum));
        EXPECT_EQ(actual.maximum.i, static_cast<int32_t>(expected.maximum));
    }
    EXPECT_EQ(actual.scaleFlags, expected.scaleFlags);
    EXPECT_EQ(actual.options, expected.options);
    // A row without a description demands a null pointer; an empty string would fail.
    if (expected.description)
        EXPECT_STREQ(actual.description, expected.description);
    else
        EXPECT_EQ(actual.description, nullptr);
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(actual.enumNames.size(), expected.choices.size());
    for (size_t i = 0; i < expected.choices.size(); ++i) EXPECT_STREQ(actual.enumNames[i].text, expected.choices[i]);
}

// The row comes in through WithParamInterface because KitTest already brings the ::testing::Test
// base, and TestWithParam would add a second one.
class DeclaredAnswersTest : public hxtest::KitTest, public ::testing::WithParamInterface<DeclaredAnswers> {};

TEST_P(DeclaredAnswersTest, AFreshDeviceAnswersAsDeclared) {
    const DeclaredAnswers& expected = GetParam();
    // Owned from the start, so the device is destroyed even when an ASSERT leaves the test early.
    std::unique_ptr<Device, void(HX_CALL*)(Device*)> made(expected.factory(), &hxkit::DeleteDevice);
    ASSERT_NE(made, nullptr);
    Device& device = *made;

    EXPECT_STREQ(device.tag, expected.tag);
    // GetDevPlugin copies the factory and deleter out of the device into its descriptor, so wrong
    // values here would reach the host.
    EXPECT_EQ(device.factory, expected.factory);
    EXPECT_EQ(device.deleter, &hxkit::DeleteDevice);
    EXPECT_STREQ(device.GetName(), expected.name);
    EXPECT_STREQ(device.GetDescription(), expected.description);
    EXPECT_EQ(device.GetKind(), expected.kind);
    EXPECT_EQ(device.GetColor(), expected.color);
    EXPECT_EQ(device.Flag36(), expected.flag36);
    EXPECT_EQ(device.UsesMask(), expected.usesMask);
    EXPECT_EQ(device.Flag39(), expected.flag39);

    ExpectPorts(expected.inputs, device.InputCount(), [](Device& d, int32_t i) { return d.GetInput(i); }, device);
    // GetOutput gives a more specific pointer type, so the lambda states Port* to match the
    // function type ExpectPorts takes.
    ExpectPorts(expected.outputs, device.OutputCount(),
                [](Device& d, int32_t i) -> Port* { return d.GetOutput(i); }, device);

    // Stops the test on a wrong count, since the loop below fetches each parameter by index.
    ASSERT_EQ(device.parameters.Count(), static_cast<int32_t>(expected.parameters.size()));
    // Every parameter has a port at the same index, which InputFeeder::ConnectParameter relies on.
    EXPECT_EQ(device.parameterPorts.size(), expected.parameters.size());
    for (size_t i = 0; i < expected.parameters.size(); ++i)
        ExpectParameter(*device.parameters.Get(static_cast<int32_t>(i)), expected.parameters[i]);

    // Does nothing for rows without answers of their own kind.
    for (const KindAnswer& answer : expected.kindAnswers) EXPECT_TRUE(answer.given(device)) << answer.what;
}

INSTANTIATE_TEST_SUITE_P(SampleDevices, DeclaredAnswersTest, ::testing::ValuesIn(kDevices),
                         [](const ::testing::TestParamInfo<DeclaredAnswers>& info) {
                             // The tag ends the test's name, as in
                             // AFreshDeviceAnswersAsDeclared/EXIV. GoogleTest wants these endings
                             // unique and made of letters, digits and underscores.
                             return std::string(info.param.tag);
                         });

}  // namespace
