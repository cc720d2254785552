// Simple Output (its declared answers are in declared_answers_test.cpp):
// building it behind an upstream device in each mode, copying, its settings
// form, and that a built graph leaks nothing.
#include <cstring>
#include <sstream>
#include <string>

#include "devices/SimpleOutput.h"
#include "tests/support/OutputFixture.h"
#include "kit/DeviceType.h"

using namespace hxtest;

namespace {

// Counts the deliveries Compute makes through the virtual interface.
class CountingOutput : public SimpleOutput {
public:
    // Records the call before forwarding to the base, whose result is returned unchanged, so
    // counting doesn't alter what Compute sees.
    bool WriteOutputSet(std::vector<HXPacket*>& set, int32_t option) override {
        ++deliveries;
        lastSize = set.size();
        lastOption = option;
        return SimpleOutput::WriteOutputSet(set, option);
    }
    int deliveries = 0;
    size_t lastSize = 0;
    // Starts at -1 so that the expected option 0 can only come from a real delivery.
    int32_t lastOption = -1;
};

class SimpleOutputDevice : public LeakCheckedTest {
protected:
    // The base set-up runs first and its tear-down last, so both devices and their packets live
    // and die inside the span it checks.
    void SetUp() override {
        LeakCheckedTest::SetUp();
        source = new Source;
        device = new CountingOutput;
        ASSERT_TRUE(source->GetOutput(0)->Connect(device->GetInput(0)));
    }
    void TearDown() override {
        // Unlinks before either device is deleted. Some tests have already disconnected by now, so
        // this also runs on an output with no connections.
        source->GetOutput(0)->Disconnect(nullptr);
        delete device;
        delete source;
        LeakCheckedTest::TearDown();
    }
    // Builds source then device with one shared context and returns only the device's answer; the
    // source merely must not fail. Calling it twice in a mode without an Invalidate between
    // therefore shows the device's own already-built answer.
    int32_t BuildBoth(int32_t mode, bool dropDistributed = false) {
        OutputContext context(mode);
        context.dropDistributed = dropDistributed;
        // The source may answer -1 (already built) and hand its result on again.
        EXPECT_NE(source->Build(&context), BuildNothing);
        return device->Build(&context);
    }

    Source* source = nullptr;
    CountingOutput* device = nullptr;
};

TEST_F(SimpleOutputDevice, FullBuildFilesTheRetrievedPacket) {
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop);
        // A different height in each pass, 0.25 then 0.5, so a packet left from the first pass
        // would fail the sample check.
        source->value = drop ? 0.5f : 0.25f;
        ASSERT_EQ(BuildBoth(ModeFull, drop), BuildDone);
        HXPacket* filed = device->GetOutputData(ModeFull);
        ASSERT_NE(filed, nullptr);
        EXPECT_STREQ(filed->name, "OutputSet");
        EXPECT_TRUE(InUse(filed));
        EXPECT_EQ(FirstSample(filed), source->value);
        EXPECT_EQ(filed->refCount, 1) << "Compute gave its own reference back";
        // Still one entry after the second pass: a new full build replaces the filed packet
        // instead of adding to it.
        ASSERT_EQ(device->outputSet.size(), 1u);
        EXPECT_EQ(device->outputBuffers[ModeFull], nullptr);
        EXPECT_EQ(device->GetInput(0)->slots[ModeFull], nullptr) << "the input packet was taken";
        EXPECT_TRUE(device->IsBuilt(ModeFull));
        EXPECT_EQ(device->deliveries, drop ? 2 : 1);
        EXPECT_EQ(device->lastSize, 1u);
        EXPECT_EQ(device->lastOption, 0);
        // Has to reach the connected device as well, otherwise the second pass would answer
        // BuildAlreadyBuilt and not BuildDone.
        source->Invalidate(ModeAll);
    }
}

TEST_F(SimpleOutputDevice, PreviewAndThirdModeKeepNothing) {
    ASSERT_EQ(BuildBoth(ModeFull), BuildDone);
    HXPacket* full = device->GetOutputData(ModeFull);
    const int deliveries = device->deliveries;

    ASSERT_EQ(BuildBoth(ModePreview), BuildDone);
    EXPECT_EQ(device->GetOutputData(ModePreview), nullptr);
    EXPECT_EQ(device->deliveries, deliveries) << "a preview never delivers";
    EXPECT_TRUE(device->IsBuilt(ModePreview));
    EXPECT_EQ(BuildBoth(ModePreview), BuildAlreadyBuilt);

    ASSERT_EQ(BuildBoth(ModeThird), BuildDone);
    EXPECT_EQ(device->GetOutputData(ModeThird), nullptr);
    // Unlike the preview, this mode does deliver once, yet leaves no packet to fetch afterwards.
    EXPECT_EQ(device->deliveries, deliveries + 1);

    EXPECT_EQ(device->GetOutputData(ModeFull), full) << "the full-build set is untouched";
    source->Invalidate(ModeAll);
}

TEST_F(SimpleOutputDevice, RefusedInputKeepsEarlierResults) {
    ASSERT_EQ(BuildBoth(ModeFull), BuildDone);
    HXPacket* full = device->GetOutputData(ModeFull);
    source->Invalidate(ModeAll);

    // A packet that is not a heightfield: refused, and released.
    source->type = PacketCoordinate;
    EXPECT_EQ(BuildBoth(ModeFull), BuildNothing);
    // The same pointer is expected after both the invalidation and the refused build, so neither
    // may release the filed packet.
    EXPECT_EQ(device->GetOutputData(ModeFull), full);
    source->Invalidate(ModeAll);

    // Nothing connected.
    source->GetOutput(0)->Disconnect(nullptr);
    OutputContext context(ModeFull);
    // Calls Compute directly, without Build, so the refusal is its own answer to an empty input.
    EXPECT_FALSE(device->Compute(&context));
    EXPECT_EQ(device->GetOutputData(ModeFull), full);
    EXPECT_EQ(full->refCount, 1);
}

TEST_F(SimpleOutputDevice, CopyFromTakesOnlyTheText) {
    ASSERT_EQ(BuildBoth(ModeFull), BuildDone);
    HXPacket* full = device->GetOutputData(ModeFull);
    SimpleOutput other;
    // Text, label and enabled flag all differ from the target's, so copying any one too many would
    // show below.
    std::strcpy(other.outputText, "written elsewhere");
    other.SetLabel("not copied");
    other.enabled = false;

    device->CopyFrom(&other);
    EXPECT_STREQ(device->outputText, "written elsewhere");
    EXPECT_STREQ(device->GetLabel(), "Simple Output");
    EXPECT_TRUE(device->enabled);
    EXPECT_EQ(device->GetOutputData(ModeFull), full);
    EXPECT_TRUE(device->IsBuilt(ModeFull));

    // Another kind of device has no text to give.
    device->CopyFrom(source);
    EXPECT_STREQ(device->outputText, "written elsewhere");
    source->Invalidate(ModeAll);
}

TEST_F(SimpleOutputDevice, SettingsFormIsTheTaggedEnvelope) {
    SimpleOutput fresh;
    fresh.deviceId = 77;
    fresh.SetLabel("mine");
    std::ostringstream out;
    ASSERT_TRUE(fresh.Save(out));
    const std::string form = out.str();
    ASSERT_GE(form.size(), 10u);
    // Four bytes, 0x01, four bytes and 0x09 make the 10 compared. The escape \x01 ends before S
    // only because S is no hex digit.
    EXPECT_EQ(form.substr(0, 10), std::string("EXSO\x01SPRK\x09", 10));

    SimpleOutput loaded;
    std::istringstream in(form);
    ASSERT_TRUE(loaded.Load(in));
    EXPECT_EQ(loaded.deviceId, 77);
    EXPECT_STREQ(loaded.GetLabel(), "mine");

    std::string foreign = form;
    // Swaps four bytes for four, leaving the rest of the form intact, so the changed tag alone
    // causes the refusal.
    foreign.replace(0, 4, "EXIV");
    SimpleOutput untouched;
    std::istringstream refused(foreign);
    EXPECT_FALSE(untouched.Load(refused));
    EXPECT_STREQ(untouched.GetLabel(), "Simple Output");
}

// A chain built in every mode and torn down through the catalogue's deleter
// gives every packet and host block back (checked by the fixture).
TEST_F(SimpleOutputDevice, BuiltGraphLeavesNothingBehind) {
    Device* made = hxkit::Create<SimpleOutput>();
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(source->GetOutput(0)->Connect(made->GetInput(0)));
    // ModeFull comes twice so that a rebuild over an earlier full result is covered; the
    // Invalidate ending each round lets it answer BuildDone again.
    for (int32_t mode : {ModeFull, ModePreview, ModeThird, ModeFull}) {
        OutputContext context(mode);
        context.dropDistributed = mode == ModeThird;
        ASSERT_EQ(source->Build(&context), BuildDone);
        EXPECT_EQ(made->Build(&context), BuildDone);
        EXPECT_EQ(device->Build(&context), BuildDone);
        source->Invalidate(mode);
    }
    std::ostringstream saved;
    made->SaveOutputs(saved);
    // Cuts both consumers off the shared output before one of them is deleted.
    source->GetOutput(0)->Disconnect(nullptr);
    hxkit::DeleteDevice(made);
}

}  // namespace
