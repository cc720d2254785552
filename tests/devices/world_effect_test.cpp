// Simple World Effect (its declared answers are in
// declared_answers_test.cpp): the rings against a per-sample reference built
// from PixelToWorld and the kit's cosine (bit for bit, in both coordinate
// modes), the 3 x 3 case, the reference point taken from the Coordinate
// Input, progress after each row, and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "devices/SimpleWorldEffect.h"
#include "kit/Cosine.h"
#include "tests/support/GeneratorFixture.h"

namespace {

using hxtest::Bits;
using hxtest::ExpectSameBits;
using hxtest::GeneratorTest;

// The heights sample by sample, with the formula in its stated order.
std::vector<float> Reference(SimpleWorldEffect& device, BuildContext& context, float spacing) {
    std::vector<float> map;
    const Float2 centre = device.GetPosition();
    for (int32_t r = 0; r < context.height; ++r)
        for (int32_t c = 0; c < context.width; ++c) {
            const Float2 p = device.PixelToWorld(&context, Float2{static_cast<float>(c), static_cast<float>(r)});
            const float dx = p.x - centre.x;
            const float dy = p.y - centre.y;
            const float d = std::sqrt(dx * dx + dy * dy);
            map.push_back(hxkit::Cos((d * 3.14159f) * spacing) * 0.5f + 0.5f);
        }
    return map;
}

// Stores a coordinate packet on its output when it computes.
class PointSource : public Generator {
public:
    PointSource(float x, float y) : x_(x), y_(y) { SetupPorts(0, 1, PacketCoordinate); }
    const char* GetName() override { return "Point Source"; }
    bool Compute(BuildContext* context) override {
        StoreData(hxtest::MakeCoordinate(x_, y_), 0, context);
        return true;
    }

private:
    float x_, y_;
};

TEST_F(GeneratorTest, WorldEffectThreeByThreeRings) {
    SimpleWorldEffect device;
    device.coordinateMode = 1;
    ASSERT_TRUE(Compute(device, 3, 3));
    const std::vector<float> map = Output(device);
    ASSERT_EQ(map.size(), 9u);
    EXPECT_EQ(map[4], 1.0f);
    const float edge = hxkit::Cos(0.5f * 3.14159f) * 0.5f + 0.5f;
    const float corner = hxkit::Cos(std::sqrt(0.5f) * 3.14159f) * 0.5f + 0.5f;
    for (int i : {1, 3, 5, 7}) EXPECT_EQ(Bits(map[i]), Bits(edge)) << i;
    for (int i : {0, 2, 6, 8}) EXPECT_EQ(Bits(map[i]), Bits(corner)) << i;
    EXPECT_NEAR(edge, 0.5, 1e-5);
    EXPECT_NEAR(corner, 0.197, 1e-3);
}

TEST_F(GeneratorTest, WorldEffectMatchesThePerSampleFormula) {
    struct Case {
        int32_t coordinateMode, width, height;
        float extentX, extentY, originX, originY, spacing, px, py;
    };
    // Sizes that end rows inside a group of four, single rows and columns,
    // far origins (large cosine arguments), spacing outside its range.
    const Case cases[] = {
        {0, 7, 5, 3.0f, 2.0f, -1.0f, 0.5f, 1.0f, 0.5f, 0.5f},
        {0, 33, 9, 1000.0f, 700.0f, 2.0e5f, -3.0e5f, 10.0f, 0.25f, 0.75f},
        {1, 17, 4, 5.0f, 5.0f, 9.0f, 9.0f, 2.5f, 0.1f, 0.9f},
        {2, 1, 6, 4.0f, 4.0f, 0.0f, 0.0f, 0.1f, 0.5f, 0.5f},
        {0, 6, 1, 4.0f, 4.0f, 1.0f, 1.0f, 0.0f, 0.5f, 0.5f},
        {0, 12, 3, 1.0e9f, 1.0e9f, 0.0f, 0.0f, 7.0f, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", mode " << c.coordinateMode);
        SimpleWorldEffect device;
        device.coordinateMode = c.coordinateMode;
        device.position[0] = c.px;
        device.position[1] = c.py;
        device.parameters.Get(0)->value.f = c.spacing;
        ASSERT_TRUE(Compute(device, c.width, c.height, c.extentX, c.extentY, c.originX, c.originY));
        ExpectSameBits(Output(device), Reference(device, context_, c.spacing));
    }
}

TEST_F(GeneratorTest, WorldEffectSameBitsOnEveryBuild) {
    // A hash of a map over a far-off section, fixed from the 64-bit build: a
    // build that rounds any step differently (the division, the square root,
    // the cosine) changes it.
    SimpleWorldEffect device;
    device.parameters.Get(0)->value.f = 3.7f;
    ASSERT_TRUE(Compute(device, 97, 61, 123.25f, 80.5f, -4321.0f, 987.5f));
    const std::vector<float> map = Output(device);
    ASSERT_EQ(map.size(), 97u * 61u);
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < map.size(); ++i) {
        hash ^= Bits(map[i]);
        hash *= 1099511628211ull;
    }
    EXPECT_EQ(hash, 16630368485642191240ull);
}

TEST_F(GeneratorTest, WorldEffectRingDistances) {
    // Spacing 1: distance 1 gives (nearly) 0, distance 2 (nearly) 1, and
    // spacing 0 a flat map of 1.
    SimpleWorldEffect device;
    device.position[0] = 0.0f;
    device.position[1] = 0.0f;
    ASSERT_TRUE(Compute(device, 3, 1, 2.0f, 1.0f));  // x = 0, 1, 2
    std::vector<float> map = Output(device);
    EXPECT_EQ(map[0], 1.0f);
    EXPECT_NEAR(map[1], 0.0f, 1e-6);
    EXPECT_NEAR(map[2], 1.0f, 1e-6);
    device.parameters.Get(0)->value.f = 0.0f;
    ASSERT_TRUE(Compute(device, 3, 2, 2.0f, 1.0f));
    ExpectSameBits(Output(device), std::vector<float>(6, 1.0f));
}

TEST_F(GeneratorTest, WorldEffectCentreFollowsTheCoordinateInput) {
    // The point counts only in coordinate mode 0.
    for (int32_t mode : {0, 2}) {
        SCOPED_TRACE(mode);
        PointSource point(0.25f, 0.75f);
        SimpleWorldEffect device;
        device.coordinateMode = mode;
        ASSERT_TRUE(point.outputs[0]->Connect(device.coordinateInput));
        host::runtime::HostBuildContext preview = hxtest::Context(ModePreview);
        ASSERT_TRUE(point.Compute(&preview));  // the centre comes from the preview slot
        ASSERT_TRUE(Compute(device, 5, 5));
        const Float2 centre = device.GetPosition();
        EXPECT_EQ(centre.x, mode == 0 ? 0.25f : 0.5f);
        EXPECT_EQ(centre.y, mode == 0 ? 0.75f : 0.5f);
        // Sample (1, 3) is the point itself in mode 0, (2, 2) otherwise.
        EXPECT_EQ(Output(device)[mode == 0 ? 3 * 5 + 1 : 2 * 5 + 2], 1.0f);
        point.outputs[0]->Disconnect(nullptr);
        device.Invalidate(ModeAll);
    }
}

TEST_F(GeneratorTest, WorldEffectReportsAfterEachRow) {
    SimpleWorldEffect device;
    ASSERT_TRUE(Compute(device, 6, 3));
    ASSERT_EQ(reports.size(), 3u);
    for (int32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(reports[r].done, r);
        EXPECT_EQ(reports[r].total, 3);
        for (int32_t row = 0; row < 3; ++row)
            EXPECT_EQ(reports[r].rowWritten[row], row <= r) << "report " << r << ", row " << row;
    }
    // Empty rows are reported too.
    ASSERT_TRUE(Compute(device, 0, 4));
    EXPECT_EQ(reports.size(), 4u);
}

TEST_F(GeneratorTest, WorldEffectRefusesWhatTheHostGivesWrongly) {
    SimpleWorldEffect device;
    ASSERT_TRUE(Compute(device, 2, 2));
    HXPacket* before = device.outputs[0]->slots[ModePreview];
    for (Answer answer : {Answer::Nothing, Answer::Scalar}) {
        AnswerWith(answer);
        EXPECT_FALSE(Compute(device, 2, 2));
        EXPECT_EQ(device.outputs[0]->slots[ModePreview], before);
        EXPECT_TRUE(reports.empty());
    }
}

}  // namespace
