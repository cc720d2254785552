// Saved settings of the sample devices: round trips, and tags offered to the
// wrong device (the exact bytes are in golden_forms_test.cpp).
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "host/runtime/HostServices.h"
#include "host/runtime/SampleBlocks.h"
#include "kit/Services.h"
#include "tests/support/SampleDevices.h"
#include "tests/support/SavedForms.h"

using hxtest::kSamples;
using hxtest::Sample;
using hxtest::Saved;
using hxtest::KeepProduced;

namespace {

class SavedSamples : public ::testing::Test {
protected:
    void SetUp() override {
        hxkit::gServices = host::runtime::HostServices::Instance().Table();
        liveBlocks_ = host::runtime::SampleBlocks::Instance().LiveBlocks();
    }
    void TearDown() override { EXPECT_EQ(host::runtime::SampleBlocks::Instance().LiveBlocks(), liveBlocks_); }
    int64_t liveBlocks_ = 0;
};

TEST_F(SavedSamples, SettingsRoundTrip) {
    for (const Sample& sample : kSamples) {
        SCOPED_TRACE(sample.tag);
        std::unique_ptr<Device> a = sample.make();
        a->SetLabel("edited");
        a->bypass = true;
        a->deviceId = 99;
        a->position[0] = 0.75f;
        if (Parameter* first = a->parameters.Get(0)) first->value.f = 0.875f;
        const std::string form = Saved(*a);
        KeepProduced(std::string("edited_") + sample.tag + ".bin", form);
        EXPECT_EQ(form.substr(0, 4), sample.tag);
        std::unique_ptr<Device> b = sample.make();
        std::istringstream in(form);
        ASSERT_TRUE(b->Load(in));
        EXPECT_EQ(Saved(*b), form);
    }
}

// Loading by name restores the values only; the device keeps the names,
// ranges, descriptions and enumeration names its constructor gave.
TEST_F(SavedSamples, LoadingKeepsTheDevicesOwnRecords) {
    SimpleGenerator saved;
    saved.parameters.Get(0)->value.f = 0.5f;
    saved.parameters.Get(0)->maximum.f = 7.0f;
    saved.parameters.Get(0)->SetDescription("other text");
    saved.parameters.Get(1)->value.i = 1;
    saved.parameters.Get(1)->SetEnumName(1, "Other");
    SimpleGenerator fresh;
    const std::string freshForm = Saved(fresh);
    SimpleGenerator target;
    std::istringstream in(Saved(saved));
    ASSERT_TRUE(target.Load(in));
    EXPECT_EQ(target.parameters.Get(0)->value.f, 0.5f);
    EXPECT_EQ(target.parameters.Get(1)->value.i, 1);
    target.parameters.Get(0)->value.f = fresh.parameters.Get(0)->value.f;
    target.parameters.Get(1)->value.i = 0;
    EXPECT_EQ(Saved(target), freshForm);
}

// A form offered to a device of another type is refused at its tag, after
// four bytes, with the device unchanged.
TEST_F(SavedSamples, ForeignTagsAreRefused) {
    for (const Sample& from : kSamples) {
        std::unique_ptr<Device> source = from.make();
        source->SetLabel("from elsewhere");
        const std::string form = Saved(*source);
        for (const Sample& to : kSamples) {
            if (&from == &to) continue;
            SCOPED_TRACE(std::string(from.tag) + " into " + to.tag);
            std::unique_ptr<Device> target = to.make();
            const std::string before = Saved(*target);
            std::istringstream in(form);
            EXPECT_FALSE(target->Load(in));
            EXPECT_EQ(in.tellg(), 4);
            EXPECT_EQ(Saved(*target), before);
        }
    }
}

}  // namespace
