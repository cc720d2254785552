// Test support for the sample generators: builds a device's Compute with a
// context of a given geometry, remembers every progress report together with
// which rows of the packet were already written at that moment, and lets a
// test make the host's CreatePacket fail or answer with another packet type.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "host/runtime/HostBuildContext.h"
#include "host/runtime/HostPackets.h"
#include "kit/Services.h"
#include "tests/support/DeviceFixtures.h"
#include "tests/support/FloatBits.h"

namespace hxtest {

// Blocks handed out while a GeneratorTest runs are filled with this byte, so
// that a sample not yet written reads as the NaN 0xFFFFFFFF.
constexpr uint32_t kUnwritten = 0xFFFFFFFFu;

// Every sample of `actual` has the bits of the same sample of `expected`.
inline void ExpectSameBits(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) ASSERT_EQ(Bits(actual[i]), Bits(expected[i])) << "sample " << i;
}

struct ProgressReport {
    int32_t done;
    int32_t total;
    std::vector<bool> rowWritten;  // per row: no sample still unwritten
};

class GeneratorTest : public hxtest::KitTest {
protected:
    void SetUp() override {
        hxtest::KitTest::SetUp();
        table_ = *hxtest::Services();
        table_.AllocMemory = &FilledAlloc;
        table_.CreatePacket = &CountedCreate;
        hxkit::gServices = &table_;
        mode_ = Answer::Heightfield;
        lastPacket_ = nullptr;
    }
    void TearDown() override {
        hxkit::gServices = hxtest::Services();
        hxtest::KitTest::TearDown();
    }

    enum class Answer { Heightfield, Nothing, Scalar };
    // What the next CreatePacket calls give.
    static void AnswerWith(Answer answer) { mode_ = answer; }

    // Runs Compute on `device` with a preview context of the geometry, and
    // records the progress reports.
    bool Compute(Device& device, int32_t width, int32_t height, float extentX = 1.0f,
                 float extentY = 1.0f, float originX = 0.0f, float originY = 0.0f) {
        context_ = hxtest::Context(ModePreview, width, height);
        context_.extentX = extentX;
        context_.extentY = extentY;
        context_.originX = originX;
        context_.originY = originY;
        reports.clear();
        context_.SetProgress([this](Device*, int done, int total) {
            ProgressReport report{done, total, {}};
            if (lastPacket_) {
                HeightfieldPayload* field = lastPacket_->Heightfield();
                for (int32_t r = 0; r < field->height; ++r) {
                    bool written = true;
                    for (int32_t c = 0; c < field->width; ++c)
                        written = written && Bits(field->samples[r * field->width + c]) != kUnwritten;
                    report.rowWritten.push_back(written);
                }
            }
            reports.push_back(report);
        });
        return device.Compute(&context_);
    }

    // The samples device stored on output 0 for the preview mode.
    static std::vector<float> Output(Device& device) {
        HXPacket* packet = device.outputs[0]->slots[ModePreview];
        if (!packet) return {};
        return hxtest::Samples(packet);
    }

    host::runtime::HostBuildContext context_;
    std::vector<ProgressReport> reports;

private:
    static void* HX_CALL FilledAlloc(uint32_t size) {
        void* block = hxtest::Services()->AllocMemory(size);
        if (block) std::memset(block, 0xFF, size);
        return block;
    }
    static HXPacket* HX_CALL CountedCreate(int32_t type) {
        if (mode_ == Answer::Nothing) return nullptr;
        HXPacket* packet = host::runtime::MakePacket(mode_ == Answer::Scalar ? PacketScalar : type);
        lastPacket_ = packet && packet->GetType() == PacketHeightfield ? packet : nullptr;
        return packet;
    }

    GlobalAccess table_{};
    static inline Answer mode_ = Answer::Heightfield;
    static inline HXPacket* lastPacket_ = nullptr;
};

}  // namespace hxtest
