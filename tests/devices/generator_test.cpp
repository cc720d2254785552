// Simple Noise Generator (its declared answers are in
// declared_answers_test.cpp): the noise against a plain serial reference of
// the generator (the lanes jumped ahead must give the same map bit for bit),
// the blank map, clamping, progress order, sizes without samples, and
// refusing what the host gives wrongly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/SimpleGenerator.h"
#include "tests/support/GeneratorFixture.h"

namespace {

using hxtest::Bits;
using hxtest::ExpectSameBits;
using hxtest::GeneratorTest;

// The map a plain loop makes: one draw per sample, row by row, multiply,
// divide, clamp.
std::vector<float> ReferenceNoise(int32_t width, int32_t height, float roughness) {
    std::vector<float> map;
    uint32_t s = 12121u;
    for (int32_t i = 0; i < width * height; ++i) {
        s = s * 214013u + 2531011u;
        float v = static_cast<float>((s >> 16) & 0x7FFF) * roughness / 65535.0f;
        if (v < 0.0f) v = 0.0f;
        if (v > 1.0f) v = 1.0f;
        map.push_back(v);
    }
    return map;
}

TEST_F(GeneratorTest, FirstDrawsAfterTheSeed) {
    SimpleGenerator device;
    device.parameters.Get(0)->value.f = 1.0f;
    ASSERT_TRUE(Compute(device, 3, 1));
    const std::vector<float> map = Output(device);
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map[0], 6852.0f / 65535.0f);
    EXPECT_EQ(map[1], 3585.0f / 65535.0f);
    EXPECT_EQ(map[2], 21916.0f / 65535.0f);
    EXPECT_NEAR(map[2], 0.33442, 1e-5);

    device.parameters.Get(0)->value.f = 0.1f;  // multiplied first, then divided
    ASSERT_TRUE(Compute(device, 3, 1));
    EXPECT_EQ(Output(device)[0], 6852.0f * 0.1f / 65535.0f);
}

TEST_F(GeneratorTest, MapsMatchTheSerialGeneratorBitForBit) {
    // Widths below, at and around the lane count, so that rows end inside a
    // group of lanes and the sequence continues across rows; roughness
    // outside [0, 1] (as a port may drive it) to reach the clamping.
    struct Case {
        int32_t width, height;
        float roughness;
    };
    const Case cases[] = {{1, 5, 0.1f},  {7, 3, 1.0f},   {8, 2, 0.5f},   {9, 4, 1.0f},
                          {17, 3, 0.7f}, {64, 2, 3.5f},  {23, 5, -0.4f}, {40, 6, 0.0f},
                          {3, 1, 1.0f},  {101, 7, 0.1f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.roughness);
        SimpleGenerator device;
        device.parameters.Get(0)->value.f = c.roughness;
        ASSERT_TRUE(Compute(device, c.width, c.height));
        ExpectSameBits(Output(device), ReferenceNoise(c.width, c.height, c.roughness));
    }
}

TEST_F(GeneratorTest, ProgressComesBeforeEachRowIsWritten) {
    SimpleGenerator device;
    ASSERT_TRUE(Compute(device, 13, 4));
    ASSERT_EQ(reports.size(), 4u);
    for (int32_t r = 0; r < 4; ++r) {
        EXPECT_EQ(reports[r].done, r);
        EXPECT_EQ(reports[r].total, 4);
        for (int32_t row = 0; row < 4; ++row)
            EXPECT_EQ(reports[r].rowWritten[row], row < r) << "report " << r << ", row " << row;
    }
}

TEST_F(GeneratorTest, BlankAndUnknownTypesClearTheMapWithoutProgress) {
    for (int32_t choice : {1, 7, -3}) {
        SimpleGenerator device;
        device.parameters.Get(1)->value.i = choice;
        ASSERT_TRUE(Compute(device, 5, 3));
        EXPECT_TRUE(reports.empty());
        ExpectSameBits(Output(device), std::vector<float>(15, 0.0f));
    }
}

TEST_F(GeneratorTest, EmptySizesGiveAPacketWithoutSamples) {
    for (auto size : {std::pair<int32_t, int32_t>{0, 0}, {0, 3}, {4, 0}}) {
        SimpleGenerator device;
        ASSERT_TRUE(Compute(device, size.first, size.second));
        HXPacket* packet = device.outputs[0]->slots[ModePreview];
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->Heightfield()->width, size.first);
        EXPECT_EQ(packet->Heightfield()->height, size.second);
        EXPECT_EQ(packet->Heightfield()->samples, nullptr);
        // Rows are still reported when they are empty.
        EXPECT_EQ(reports.size(), static_cast<size_t>(size.second));
    }
}

TEST_F(GeneratorTest, RefusesWhatTheHostGivesWrongly) {
    SimpleGenerator device;
    ASSERT_TRUE(Compute(device, 2, 2));
    HXPacket* before = device.outputs[0]->slots[ModePreview];
    for (Answer answer : {Answer::Nothing, Answer::Scalar}) {
        AnswerWith(answer);
        EXPECT_FALSE(Compute(device, 2, 2));  // the scalar packet is released (checked at the end)
        EXPECT_EQ(device.outputs[0]->slots[ModePreview], before);
        EXPECT_TRUE(reports.empty());
    }
}

}  // namespace
