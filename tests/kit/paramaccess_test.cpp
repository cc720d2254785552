// Parameters read through their ports, and the kit's own power of two.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/runtime/Project.h"
#include "kit/src/Exp2.h"
#include "tests/support/DeviceFixtures.h"
#include "tests/support/FloatBits.h"

namespace {

using hxtest::Bits;

using hxtest::KitTest;

// A device with one parameter, its port fed by a source whose output takes
// parameter and scalar packets.
class Driven : public KitTest {
protected:
    // One output whose mask admits both packet kinds the tests feed. Compute does no work, because
    // the tests push packets straight through Distribute.
    struct Source : public Generator {
        Source() { SetupPorts(0, 1, PacketParameter | PacketScalar); }
        bool Compute(BuildContext*) override { return false; }
    };
    struct Target : public Filter {
        bool Compute(BuildContext*) override { return false; }
    };

    // The base fixture goes first, so its packet and block baselines are taken before a test feeds
    // anything. The project is set because a parameter port is read only while the device has one.
    void SetUp() override {
        KitTest::SetUp();
        target_.project = project_.Record();
    }
    // The link and the stored packets go before the base TearDown compares live counts; done
    // later, they would be reported as leaks. Port 0 is used unchecked, so each test in this
    // fixture has to call Add first.
    void TearDown() override {
        target_.parameterPorts[0]->Disconnect(nullptr);
        target_.Invalidate(-1);
        source_.Invalidate(-1);
        target_.parameterPorts[0]->ReleaseSlots(-1);
        KitTest::TearDown();
    }
    // The parameter comes by value because AddParameter writes the options into the record it is
    // given. A failed ASSERT leaves only this helper, not the test that called it.
    void Add(Parameter parameter, uint32_t options = 0) {
        target_.AddParameter(parameter, options);
        ASSERT_TRUE(hxtest::Link(source_, 0, target_.parameterPorts[0]));
    }
    // Passes the packet on to the linked port; the caller does not release it afterwards. The mode
    // picks the port slot it lands in.
    void Feed(HXPacket* packet, int32_t mode = 1) { source_.outputs[0]->Distribute(mode, packet); }
    HXPacket* ParameterPacket(const Parameter& carried) {
        HXPacket* packet = hxtest::Services()->CreatePacket(PacketParameter);
        *packet->ParameterRecord() = carried;
        return packet;
    }

    host::runtime::Project project_;
    Source source_;
    Target target_;
};

TEST_F(Driven, FloatFromScalarsLinearOrAbsolute) {
    // Without options the scalar is a position in the range, and positions beyond 1 are not
    // clamped: 0.1 + 0.5 * 9.9 = 5.05 and 0.1 + 2 * 9.9 = 19.9. With AbsoluteInput the scalar is
    // the value itself, clamped to the range: 20 gives 10 and -3 gives 0.1.
    struct Case {
        uint32_t options;
        float scalar, expected;
    } cases[] = {{0, 0.5f, 5.05f}, {AbsoluteInput, 0.5f, 0.5f}, {AbsoluteInput, 20.0f, 10.0f},
                 {AbsoluteInput, -3.0f, 0.1f}, {0, 2.0f, 19.9f}};
    Add(Parameter("Size", 1.0f, 0.1f, 10.0f, 0));
    for (const Case& c : cases) {
        // Replaces the options on the stored record, so one linked parameter serves both ways of
        // reading.
        target_.parameters.Get(0)->options = c.options;
        Feed(hxtest::MakeScalar(c.scalar));
        const Parameter* p = target_.GetFloatParameter("Size");
        ASSERT_NE(p, nullptr);
        EXPECT_FLOAT_EQ(p->value.f, c.expected) << c.scalar;
    }
}

TEST_F(Driven, ExponentialCurveSpansTheRange) {
    Add(Parameter("Size", 1.0f, 0.1f, 10.0f, ExponentialScale));
    // The expected middle follows a curve of powers of two from 2^-4 to 2^4: (1 - 0.0625) / (16 -
    // 0.0625) is about 0.0588 of the range, so 0.5 gives about 0.682. A linear reading would give
    // 5.05.
    struct Case {
        float scalar, expected;
    } cases[] = {{0.0f, 0.1f}, {1.0f, 10.0f}, {0.5f, 0.1f + 9.9f * (1.0f - 0.0625f) / 15.9375f}};
    for (const Case& c : cases) {
        Feed(hxtest::MakeScalar(c.scalar));
        EXPECT_FLOAT_EQ(target_.GetFloatParameter("Size")->value.f, c.expected) << c.scalar;
    }
    // The last case fed 0.5, and the value read from it was written to the stored record, so the
    // fraction can be worked back from there.
    EXPECT_NEAR((target_.parameters.Get(0)->value.f - 0.1f) / 9.9f, 0.0588f, 1e-4);
}

TEST_F(Driven, FloatTakesOnlyFloatParameterPackets) {
    Add(Parameter("Size", 1.0f, 0.0f, 10.0f, 0));
    // An integer record is ignored by a float parameter, which keeps its initial 1.0. The float
    // record after it is taken: 0.25 across 0 to 10 gives 2.5.
    Feed(ParameterPacket(Parameter("x", 3, 0, 10, 0)));
    EXPECT_EQ(target_.GetFloatParameter("Size")->value.f, 1.0f);
    Feed(ParameterPacket(Parameter("x", 0.25f, 0.0f, 1.0f, 0)));
    EXPECT_EQ(target_.GetFloatParameter("Size")->value.f, 2.5f);
}

TEST_F(Driven, IntegerFromParameterAndScalarPackets) {
    Add(Parameter("Count", 3, 0, 10, 0));
    // This record and the next carry 7, which differs from the 2 expected for them, so a value
    // wrongly taken from either would show.
    Parameter valueless("x", 7, 0, 10, 0);
    valueless.type = ParameterType::Valueless;
    Parameter whole("x", 7, 0, 10, 0);
    whole.type = ParameterType::WholeRecord;
    Parameter enumeration("x", 2, 0, 10, 0);
    enumeration.type = ParameterType::Enumeration;
    // The order matters: the valueless and whole-record packets must leave the 2 set by the
    // enumeration before them. Integers are clamped, not rescaled, so 42 gives 10. Floats are
    // multiplied over the target's range, cut to a whole number and clamped: 0.55 gives 5.5, then
    // 5, while 1.5 gives 15, then 10. Scalars are not clamped to the range: 2.0 gives 20, -0.25
    // gives -2.5, cut towards zero to -2, and 1e30 stops at the largest int32_t.
    struct Case {
        HXPacket* packet;
        int32_t expected;
    } cases[] = {
        {ParameterPacket(Parameter("x", 0.55f, 0.0f, 1.0f, 0)), 5},
        {ParameterPacket(Parameter("x", 42, 0, 100, 0)), 10},
        {ParameterPacket(Parameter("x", -4, -10, 100, 0)), 0},
        {ParameterPacket(Parameter("x", 1.5f, 0.0f, 2.0f, 0)), 10},
        {ParameterPacket(Parameter("x", NAN, 0.0f, 2.0f, 0)), 10},
        {ParameterPacket(Parameter("x", -1.0f, -2.0f, 2.0f, 0)), 0},
        {ParameterPacket(enumeration), 2},
        {ParameterPacket(valueless), 2},
        {ParameterPacket(whole), 2},
        {hxtest::MakeScalar(2.0f), 20},
        {hxtest::MakeScalar(-0.25f), -2},
        {hxtest::MakeScalar(1e30f), 2147483647},
    };
    for (const Case& c : cases) {
        Feed(c.packet);
        EXPECT_EQ(target_.GetIntParameter("Count")->value.i, c.expected);
    }
}

TEST_F(Driven, PortIsReadOnlyWithAProjectAndItsValueStays) {
    Add(Parameter("Size", 1.0f, 0.0f, 10.0f, 0));
    Feed(hxtest::MakeScalar(0.5f));
    // The packet is already waiting in the port, yet without a project the read returns the
    // initial 1.0.
    target_.project = nullptr;
    EXPECT_EQ(target_.GetFloatParameter("Size")->value.f, 1.0f);
    target_.project = project_.Record();
    EXPECT_EQ(target_.GetFloatParameter("Size")->value.f, 5.0f);
    // With the link gone the read still gives 5.0, since the earlier read stored its result in the
    // parameter.
    target_.parameterPorts[0]->Disconnect(nullptr);
    EXPECT_EQ(target_.GetFloatParameter("Size")->value.f, 5.0f);
    EXPECT_EQ(target_.GetFloatParameter("Missing"), nullptr);
    EXPECT_EQ(target_.GetIntParameter(nullptr), nullptr);
}

TEST_F(Driven, PortSlotsAreReadPreviewFirst) {
    Add(Parameter("Size", 1.0f, 0.0f, 10.0f, 0));
    // Slots 0 and 2 are filled first, and 2.0 shows that slot 0 wins over slot 2, which would give
    // 7.0. Once slot 1 is filled as well, it wins over both and gives 5.0.
    Feed(hxtest::MakeScalar(0.2f), 0);
    Feed(hxtest::MakeScalar(0.7f), 2);
    EXPECT_EQ(target_.GetFloatParameter("Size")->value.f, 2.0f) << "full build before the third";
    Feed(hxtest::MakeScalar(0.5f), 1);
    EXPECT_EQ(target_.GetFloatParameter("Size")->value.f, 5.0f);
    // The port hands out a copy that the caller must release; otherwise the fixture's packet count
    // would be off at TearDown. An index outside the ports gives null.
    HXPacket* clone = target_.GetParameterPortData(0);
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, target_.parameterPorts[0]->slots[1]);
    EXPECT_EQ(clone->Scalar()->value, 0.5f);
    HXPacket::Release(clone);
    EXPECT_EQ(target_.GetParameterPortData(1), nullptr);
    EXPECT_EQ(target_.GetParameterPortData(-1), nullptr);
}

TEST(AddParameter, AppendsAPortPerParameterAndKeepsTheCallersRecord) {
    struct Plain : public Filter {
        bool Compute(BuildContext*) override { return false; }
    } device;
    Parameter p("Level", 0.5f, 0.0f, 1.0f, 0);
    device.AddParameter(p, AbsoluteInput);
    EXPECT_EQ(p.options, AbsoluteInput);
    // The first call left AbsoluteInput in p, so passing 0 here adds nothing and clears nothing:
    // the second stored record has the option too.
    device.AddParameter(p, 0);
    ASSERT_EQ(device.parameters.Count(), 2);
    ASSERT_EQ(device.parameterPorts.size(), 2u);
    EXPECT_EQ(device.parameters.Get(1)->options, AbsoluteInput);
    for (Port* port : device.parameterPorts) {
        EXPECT_EQ(port->typeMask, 3);
        EXPECT_EQ(port->owner, &device);
        EXPECT_STREQ(port->name, "Default");
    }
}

TEST(Exp2, ExactPowersAndAgreementWithTheLibrary) {
    // From the smallest subnormal double, 2^-1074, to the largest finite power of two, 2^1023.
    // ldexp gives these exactly, so equality is the right check.
    for (int k = -1074; k <= 1023; ++k) EXPECT_EQ(hxkit::Exp2(k), std::ldexp(1.0, k)) << k;
    EXPECT_EQ(hxkit::Exp2(-4.0), 0.0625);
    EXPECT_EQ(hxkit::Exp2(0.0), 1.0);
    EXPECT_EQ(hxkit::Exp2(4.0), 16.0);
    // One step past the largest exponent overflows to infinity, a far too small one underflows to
    // zero, and NaN passes through.
    EXPECT_EQ(hxkit::Exp2(1024.0), HUGE_VAL);
    EXPECT_EQ(hxkit::Exp2(-1200.0), 0.0);
    EXPECT_TRUE(std::isnan(hxkit::Exp2(NAN)));
    // Within one unit in the last place of the C library over the curve's
    // whole input range and beyond.
    for (int i = 0; i <= 200000; ++i) {
        const double t = -40.0 + 80.0 * i / 200000.0;
        const double ours = hxkit::Exp2(t);
        const double theirs = std::exp2(t);
        // Both results are positive and finite here, so neighbouring doubles have neighbouring bit
        // patterns and the integer difference counts the representable steps between them.
        const int64_t apart = static_cast<int64_t>(Bits(ours)) - static_cast<int64_t>(Bits(theirs));
        ASSERT_LE(std::llabs(apart), 1) << t;
    }
}

}  // namespace
