// The Device base: defaults, box layout, labels, port sets, host editor and
// action, copying and the memory estimate.
#include <gtest/gtest.h>

#include <string>

#include "contract/Device.h"
#include "host/runtime/PluginReports.h"
#include "host/runtime/Project.h"
#include "tests/support/DeviceFixtures.h"

namespace {

using hxtest::AddFilter;
using hxtest::ConstantSource;
using hxtest::KitTest;

// Checks the Device base through small concrete devices, reading its public fields and
// neighbouring ports after a change. Devices are joined with hxtest::Link, which connects an
// output of one to an input of the next, and building them in that order sets builtFlags, so later
// checks can tell which results were dropped. The editor, the device action and the change counter
// belong to process-wide host singletons, so a test that installs a hook takes it out again, and
// the one that reads the counter compares two readings.
class DeviceTest : public KitTest {};

// A filter with `count` float parameters named P0, P1, ...
class ParameterFilter : public Filter {
public:
    // AddParameter also makes an entry in parameterPorts, which the copy test relies on when it
    // reaches parameterPorts[1] of a two-parameter filter. With count 2 the names are P0 and P1,
    // both starting at 0.5 in a range of 0 to 1.
    explicit ParameterFilter(int count = 1) {
        SetupPorts(1, 1, PacketHeightfield);
        for (int i = 0; i < count; ++i) {
            const std::string name = "P" + std::to_string(i);
            Parameter p(name.c_str(), 0.5f, 0.0f, 1.0f, 0);
            AddParameter(p, 0);
        }
    }
    const char* GetName() override { return "Parameter Filter"; }
    // Passes the input packet on unchanged: what RetrieveData hands over goes to StoreData, so
    // nothing is released here. Without an input packet it fails before an output is stored.
    bool Compute(BuildContext* context) override {
        HXPacket* packet = RetrieveData(0, context);
        if (!packet) return false;
        StoreData(packet, 0, context);
        return true;
    }
};

TEST_F(DeviceTest, FreshDeviceHasOnlyMaskAndCoordinateInputs) {
    AddFilter filter;
    EXPECT_STREQ(filter.tag, "SPRK");
    EXPECT_STREQ(filter.GetLabel(), "Add Filter");
    EXPECT_TRUE(filter.enabled);
    EXPECT_FALSE(filter.bypass);
    EXPECT_EQ(filter.position[0], 0.5f);
    EXPECT_EQ(filter.position[1], 0.5f);
    EXPECT_EQ(filter.parameters.owner, &filter);
    EXPECT_EQ(filter.builtFlags, 0u);
    // The mask and coordinate inputs are fields of their own and are not counted by InputCount.
    // The asserts stop the test here because the checks below dereference both pointers.
    ASSERT_NE(filter.maskInput, nullptr);
    ASSERT_NE(filter.coordinateInput, nullptr);
    EXPECT_STREQ(filter.maskInput->name, "Mask Input");
    EXPECT_EQ(filter.maskInput->typeMask, 4);
    EXPECT_EQ(filter.maskInput->portKind, 2);
    EXPECT_EQ(filter.maskInput->owner, &filter);
    EXPECT_STREQ(filter.coordinateInput->name, "Coordinate Input");
    EXPECT_EQ(filter.coordinateInput->typeMask, 32);
    EXPECT_EQ(filter.coordinateInput->portKind, 2);
    EXPECT_TRUE(filter.parameterPorts.empty());
    EXPECT_STREQ(filter.GetDescription(), "This part can never be instanced");
}

TEST_F(DeviceTest, KindsAnswerTheirColoursCodesAndFlags) {
    AddFilter filter;
    ConstantSource source;
    EXPECT_EQ(filter.GetColor(), 0xD5935E);
    EXPECT_EQ(filter.GetKind(), 4);
    EXPECT_EQ(source.GetColor(), 0x68B12C);
    EXPECT_EQ(source.GetKind(), 1);
    EXPECT_TRUE(source.Flag39());
    EXPECT_TRUE(source.Flag40());
    EXPECT_FALSE(filter.Flag39());
    // The source answers true for modes 0 and 2 and false for 1, while the filter ignores the
    // mode.
    for (int32_t mode : {0, 1, 2}) {
        source.coordinateMode = mode;
        filter.coordinateMode = mode;
        EXPECT_EQ(source.Flag37(), mode != 1) << mode;
        EXPECT_TRUE(filter.Flag37()) << mode;
    }
}

TEST_F(DeviceTest, BoxSizeFollowsParametersAndPorts) {
    // The width stays at 64 for up to two parameters and first grows with the third, by one unit.
    EXPECT_EQ(ParameterFilter(0).GetWidth(), 64);
    EXPECT_EQ(ParameterFilter(2).GetWidth(), 64);
    EXPECT_EQ(ParameterFilter(3).GetWidth(), 65);
    // The last two rows both have three ports in total, yet give 34 and 46, so the height does not
    // follow the sum of inputs and outputs. One input and one output still fit the height of a box
    // with no ports, 24.
    struct Case {
        int inputs, outputs, height;
    } cases[] = {{0, 0, 24}, {1, 1, 24}, {2, 1, 34}, {3, 0, 46}};
    for (const Case& c : cases) {
        AddFilter device;
        device.SetupPorts(c.inputs, c.outputs, 4);
        EXPECT_EQ(device.GetHeight(), c.height) << c.inputs << "/" << c.outputs;
    }
}

TEST_F(DeviceTest, LabelKeepsTwentyThreeCharactersAndFallsBackToTheName) {
    AddFilter filter;
    // Thirty characters go in and the first 23 come back; the rest is dropped without an error.
    filter.SetLabel("123456789012345678901234567890");
    EXPECT_EQ(std::string(filter.GetLabel()), "12345678901234567890123");
    filter.SetLabel("");
    EXPECT_STREQ(filter.GetLabel(), "Add Filter");
}

TEST_F(DeviceTest, AddAndRemovePortsByIndex) {
    AddFilter filter;
    // The filter starts with one primary input, so 5 is out of range; the name getters answer with
    // a default text instead of null.
    EXPECT_STREQ(filter.GetInputName(5), "Primary Input");
    EXPECT_STREQ(filter.GetOutputName(3), "Primary Output");
    // The arguments are name, direction (0 for input, 1 for output), type mask and position.
    // Position -1 appends, and a null name becomes "Default".
    filter.AddPort(nullptr, 0, 4, -1);
    ASSERT_EQ(filter.InputCount(), 2);
    EXPECT_STREQ(filter.GetInputName(1), "Default");
    EXPECT_EQ(filter.inputs[1]->owner, &filter);
    EXPECT_EQ(filter.inputs[1]->typeMask, 4);

    // The pointer is kept to show that inserting or removing at the front moves the same Port
    // object to a new index, from 1 to 2 and back to 1, rather than recreating it.
    Port* second = filter.inputs[1];
    filter.AddPort(nullptr, 0, 8, 0);
    ASSERT_EQ(filter.InputCount(), 3);
    EXPECT_EQ(filter.inputs[0]->typeMask, 8);
    EXPECT_EQ(filter.inputs[2], second);

    filter.AddPort(nullptr, 1, 4, -1);
    EXPECT_EQ(filter.OutputCount(), 2);

    // Unknown directions and indices outside the lists change nothing.
    filter.AddPort(nullptr, 2, 4, -1);
    // With three inputs present, 4 lies beyond even the place just after the last one. The -2
    // below shows that -1 alone is tried as the append marker and other negatives are not treated
    // like it.
    filter.AddPort(nullptr, 0, 4, 4);
    filter.AddPort(nullptr, 0, 4, -2);
    // Here the direction comes first and the index second. Direction 7 does not exist, 3 is one
    // past the last input, and -1 does not mean the last port as it does when adding.
    filter.RemovePort(7, 0);
    filter.RemovePort(0, 3);
    filter.RemovePort(1, -1);
    EXPECT_EQ(filter.InputCount(), 3);
    EXPECT_EQ(filter.OutputCount(), 2);

    filter.RemovePort(0, 0);
    EXPECT_EQ(filter.InputCount(), 2);
    EXPECT_EQ(filter.inputs[1], second);
}

TEST_F(DeviceTest, RemovingAConnectedPortDropsItsLinks) {
    ConstantSource source;
    AddFilter a, b;
    ASSERT_TRUE(hxtest::Link(source, 0, a.inputs[0]));
    ASSERT_TRUE(hxtest::Link(source, 0, b.inputs[0]));
    // One output feeds two inputs, so removal has to go through its whole consumer list; an input
    // left out would keep pointing at a port the source no longer has.
    source.RemovePort(1, 0);
    EXPECT_EQ(a.inputs[0]->connection, nullptr);
    EXPECT_EQ(b.inputs[0]->connection, nullptr);
    EXPECT_EQ(source.OutputCount(), 0);
}

TEST_F(DeviceTest, SetupPortsReplacesConnectedPorts) {
    ConstantSource one, two;
    AddFilter filter;
    filter.AddPort(nullptr, 0, 4, -1);
    ASSERT_TRUE(hxtest::Link(one, 0, filter.inputs[0]));
    ASSERT_TRUE(hxtest::Link(two, 0, filter.inputs[1]));
    // The counts match what is wanted except for the extra input, but both old inputs are
    // replaced. The links are checked from the upstream side first, since a stale consumer entry
    // there would refer to a port that is gone.
    filter.SetupPorts(1, 1, 4);
    EXPECT_TRUE(one.outputs[0]->consumers.empty());
    EXPECT_TRUE(two.outputs[0]->consumers.empty());
    ASSERT_EQ(filter.InputCount(), 1);
    ASSERT_EQ(filter.OutputCount(), 1);
    EXPECT_STREQ(filter.GetInputName(0), "Primary Input");
    EXPECT_STREQ(filter.GetOutputName(0), "Primary Output");
    EXPECT_EQ(filter.inputs[0]->connection, nullptr);
    filter.SetupPorts(-1, 1, 4);
    EXPECT_EQ(filter.InputCount(), 1) << "a negative count is refused";
}

// Source -> editor target -> downstream, built in both modes.
class EditTest : public DeviceTest {
protected:
    // The editor is held by a singleton that outlives the fixture, so without this reset a later
    // test would still find it installed.
    void TearDown() override {
        host::runtime::HostServices::Instance().SetEditor(nullptr);
        DeviceTest::TearDown();
    }
    // Builds from source to sink, so that a device's input is ready when its turn comes. After
    // both modes the three devices carry BuiltFull and BuiltPreview, the state from which the edit
    // test measures what was dropped.
    void BuildAll(Device& a, Device& b, Device& c) {
        for (int32_t mode : {0, 1}) {
            host::runtime::HostBuildContext context = hxtest::Context(mode);
            a.Build(&context);
            b.Build(&context);
            c.Build(&context);
        }
    }
    void Editor(int32_t answer) {
        host::runtime::HostServices::Instance().SetEditor([answer](Device* d) {
            // The value is written before the answer is given, whatever the answer is, so a 0.5
            // found afterwards means that EditParameters put the old value back.
            d->parameters.Get(0)->value.f = 0.9f;
            return answer;
        });
    }
};

TEST_F(EditTest, TheHostsThreeAnswers) {
    // Answer -1 restores 0.5, drops the target's preview flag alone and reports one change. Answer
    // 1 keeps 0.9, returns true and clears the flags of the target and of the device after it.
    // Answer 0 also keeps 0.9 but returns false and leaves the flags as they were.
    struct Case {
        int32_t answer;
        bool result;
        float value;
        uint32_t targetFlags, downstreamFlags;
        int64_t changedCalls;
    } cases[] = {
        {-1, false, 0.5f, BuiltFull, BuiltFull | BuiltPreview, 1},
        {1, true, 0.9f, 0, 0, 0},
        {0, false, 0.9f, BuiltFull | BuiltPreview, BuiltFull | BuiltPreview, 0},
    };
    for (const Case& c : cases) {
        ConstantSource source;
        ParameterFilter target;
        AddFilter downstream;
        ASSERT_TRUE(hxtest::Link(source, 0, target.inputs[0]));
        ASSERT_TRUE(hxtest::Link(target, 0, downstream.inputs[0]));
        BuildAll(source, target, downstream);
        Editor(c.answer);
        // The counter runs on across cases and tests, so the check uses the difference from this
        // reading.
        const int64_t changed = host::runtime::PluginReports::Instance().DeviceChangedCalls();
        EXPECT_EQ(target.EditParameters(), c.result) << c.answer;
        EXPECT_EQ(target.parameters.Get(0)->value.f, c.value) << c.answer;
        // Putting old values back must not leave the set pointing at another owner.
        EXPECT_EQ(target.parameters.owner, &target);
        EXPECT_EQ(target.builtFlags, c.targetFlags) << c.answer;
        EXPECT_EQ(downstream.builtFlags, c.downstreamFlags) << c.answer;
        EXPECT_EQ(source.builtFlags, BuiltFull | BuiltPreview) << "upstream is not touched";
        EXPECT_EQ(host::runtime::PluginReports::Instance().DeviceChangedCalls() - changed, c.changedCalls) << c.answer;
    }
}

TEST_F(EditTest, WithoutAnEditorNothingHappens) {
    host::runtime::HostServices::Instance().SetEditor(nullptr);
    ParameterFilter target;
    // Nothing has been built here; the flags are set by hand so that an unwanted clearing would
    // show.
    target.builtFlags = BuiltFull | BuiltPreview;
    EXPECT_FALSE(target.EditParameters());
    EXPECT_EQ(target.builtFlags, BuiltFull | BuiltPreview);
}

TEST_F(DeviceTest, DeviceActionReachesTheHostWhenItHasOne) {
    AddFilter filter;
    Device* seen = nullptr;
    // The hook holds a reference to the local variable, so it must be removed before the test
    // returns. The removal also sets up the second half, where running the action has to do
    // nothing.
    host::runtime::HostServices::Instance().SetDeviceAction([&seen](Device* d) { seen = d; });
    filter.RunDeviceAction();
    EXPECT_EQ(seen, &filter);
    host::runtime::HostServices::Instance().SetDeviceAction(nullptr);
    seen = nullptr;
    filter.RunDeviceAction();
    EXPECT_EQ(seen, nullptr);
}

TEST_F(DeviceTest, CopyFromTakesSettingsButNotPortsOrIdentity) {
    ConstantSource upstream;
    ParameterFilter from(2), to(2);
    host::runtime::Project project;
    from.project = project.Record();
    from.hostData[0] = 7;
    from.hostData[1] = 8;
    from.SetLabel("Copied");
    from.parameters.Get(1)->value.f = 0.25f;
    from.enabled = false;
    from.bypass = true;
    from.keepOverride = 2;
    from.coordinateMode = 1;
    from.position[0] = 0.1f;
    from.position[1] = 0.2f;
    from.parameterPorts[1]->SetName("Driven");
    from.parameterPorts[1]->portKind = 5;
    from.parameterPorts[1]->typeMask = 1;
    from.deviceId = 11;

    // The target gets state of both sorts: the link and the id must survive the copy, while the
    // built flag and the packet in slot 1 belong to the old settings and must go.
    ASSERT_TRUE(hxtest::Link(upstream, 0, to.inputs[0]));
    to.deviceId = 22;
    to.builtFlags = BuiltFull;
    to.parameterPorts[1]->StoreSlot(1, hxtest::MakeScalar(0.5f));
    to.CopyFrom(&from);

    EXPECT_EQ(to.hostData[0], 7);
    EXPECT_EQ(to.hostData[1], 8);
    EXPECT_STREQ(to.label, "Copied");
    EXPECT_EQ(to.parameters.Get(1)->value.f, 0.25f);
    EXPECT_EQ(to.parameters.owner, &to);
    EXPECT_EQ(to.project, from.project);
    EXPECT_FALSE(to.enabled);
    EXPECT_TRUE(to.bypass);
    EXPECT_EQ(to.keepOverride, 2);
    EXPECT_EQ(to.coordinateMode, 1);
    EXPECT_EQ(to.position[0], 0.1f);
    EXPECT_EQ(to.position[1], 0.2f);
    EXPECT_STREQ(to.parameterPorts[1]->name, "Driven");
    EXPECT_EQ(to.parameterPorts[1]->portKind, 5);
    EXPECT_EQ(to.parameterPorts[1]->typeMask, 1);
    EXPECT_EQ(to.parameterPorts[1]->owner, &to);
    EXPECT_EQ(to.parameterPorts[1]->slots[1], nullptr);
    EXPECT_EQ(to.builtFlags, 0u);
    EXPECT_EQ(to.deviceId, 22);
    EXPECT_EQ(to.inputs[0]->connection, upstream.outputs[0]);
    EXPECT_STREQ(to.tag, "SPRK");

    to.SetLabel("Kept");
    // Source and target are the same object here; a copy that emptied its target first would lose
    // the label.
    to.CopyFrom(&to);
    EXPECT_STREQ(to.label, "Kept");
}

TEST_F(DeviceTest, MemoryEstimateFromTheCurrentExtent) {
    struct Case {
        // The estimate is samples / 1024, times a size set by the type mask, times one more than
        // the number of consumers. In the first row 1024 x 1024 samples give 1024, times 4, times
        // 3 for two consumers, which is 12288. A 2 by 1 section halves the rows to 512.
        host::runtime::WorldSection section;
        int32_t resolution;
        int32_t current;
        int32_t typeMask;
        int consumers;
        int32_t kilobytes;
    } cases[] = {
        {{0, 0, 1, 1}, 1024, 0, 4, 2, 3 * 1024 * 4},
        {{0, 0, 1, 1}, 1024, 5, 4, 0, 1024 * 4},  // index past the list: first entry
        {{0, 0, 1, 1}, 1024, -1, 8, 0, 1024 * 12},
        {{0, 0, 1, 1}, 1024, 0, 128, 0, 1024 * 16},
        {{0, 0, 1, 1}, 1024, 0, 256, 1, 2 * 1024 * 36},
        {{0, 0, 1, 1}, 1024, 0, 3, 0, 1024 * 4},
        {{0, 0, 2, 1}, 1024, 0, 4, 0, (1024 * 512 / 1024) * 4},
        {{0, 0, 1, 1}, 1, 0, 4, 0, 0},  // two by two samples: no whole kilobyte
    };
    for (const Case& c : cases) {
        host::runtime::Project project;
        project.AddExtent(c.section, c.resolution);
        project.SetCurrentExtent(c.current);
        ConstantSource source;
        source.project = project.Record();
        source.outputs[0]->typeMask = c.typeMask;
        std::vector<AddFilter*> consumers;
        for (int i = 0; i < c.consumers; ++i) {
            consumers.push_back(new AddFilter());
            // The source's mask changes from case to case; with a zero mask on the input the link
            // is accepted for both masks that are tried with consumers, 4 and 256.
            consumers.back()->inputs[0]->typeMask = 0;
            ASSERT_TRUE(hxtest::Link(source, 0, consumers.back()->inputs[0]));
        }
        EXPECT_EQ(source.GetMemoryEstimate(), c.kilobytes) << c.resolution << " mask " << c.typeMask;
        for (AddFilter* f : consumers) {
            // Unlinks the consumer while the source is still alive, so the source's list holds no
            // pointer to a deleted port.
            f->inputs[0]->Disconnect(nullptr);
            delete f;
        }
    }
    ConstantSource alone;
    EXPECT_EQ(alone.GetMemoryEstimate(), 0) << "no project, no estimate";
}

}  // namespace
