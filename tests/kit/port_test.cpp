// Connection rules of ports and their per-mode packet slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract/Port.h"
#include "host/runtime/Project.h"
#include "tests/support/DeviceFixtures.h"

namespace {

using hxtest::KitTest;
using hxtest::MakeHeightfield;

// Links bare ports and fixture devices, then checks both ends of a link: the input's connection
// pointer and the output's consumers list, which can differ after an input-side Connect. Tests
// that use a Project enter their links there by hand after connecting and expect Disconnect to
// retire them. The slot tests follow packet ownership instead: StoreSlot takes over the caller's
// reference, FetchSlot lends the packet or hands it back, and ReleaseSlots drops it. Slots exist
// for modes 0 to 2.
class PortTest : public KitTest {};

TEST_F(PortTest, TypeMasksDecideCompatibilityInBothDirections) {
    // Two masks match when they share a bit or when either is zero. So 7 -> 4 links through bit 4
    // and 0 -> 3 links through the zero, while 4 -> 3 and 32 -> 4 have no bit in common.
    struct Case {
        int32_t output, input;
        bool linked;
    } cases[] = {{4, 3, false}, {3, 4, false}, {0, 3, true}, {4, 0, true}, {7, 4, true}, {32, 4, false}};
    for (const Case& c : cases) {
        OutputPort out;
        Port in;
        out.typeMask = c.output;
        in.typeMask = c.input;
        EXPECT_EQ(out.Connect(&in), c.linked) << c.output << " -> " << c.input;
        EXPECT_EQ(in.connection, c.linked ? &out : nullptr);
        EXPECT_EQ(out.consumers.size(), c.linked ? 1u : 0u);
        // A second input with the same mask asks from its own side, so the rule must give the same
        // answer whichever port starts the link.
        Port other;
        other.typeMask = c.input;
        EXPECT_EQ(other.Connect(&out), c.linked) << "input side " << c.output << " -> " << c.input;
    }
}

TEST_F(PortTest, OutputConnectsAnInputOnce) {
    OutputPort out;
    Port in;
    EXPECT_TRUE(out.Connect(&in));
    // A duplicate and a null are both refused without touching the list, so a consumer is never
    // listed twice.
    EXPECT_FALSE(out.Connect(&in));
    EXPECT_FALSE(out.Connect(nullptr));
    EXPECT_EQ(out.consumers.size(), 1u);
    EXPECT_EQ(out.GetConnection(), &in);
}

TEST_F(PortTest, DisconnectingConsumersKeepsOrderAndRetiresLinks) {
    hxtest::ConstantSource source;
    hxtest::AddFilter a, b, c;
    host::runtime::Project project;
    // Disconnect reaches the registry through the project of the output's device, so this must be
    // set before links are dropped.
    source.project = project.Record();
    OutputPort* out = source.outputs[0];
    for (hxtest::AddFilter* f : {&a, &b, &c}) {
        ASSERT_TRUE(out->Connect(f->inputs[0]));
        project.AddConnection(out, f->inputs[0], &source);
    }
    Port stranger;
    EXPECT_FALSE(out->Disconnect(&stranger));
    EXPECT_EQ(out->consumers.size(), 3u);

    // Removing the middle of a, b, c must close the gap without reordering, and must clear both
    // ends as well as the registry record: three active links become two.
    EXPECT_TRUE(out->Disconnect(b.inputs[0]));
    EXPECT_EQ(out->consumers, (std::vector<Port*>{a.inputs[0], c.inputs[0]}));
    EXPECT_EQ(b.inputs[0]->connection, nullptr);
    EXPECT_EQ(project.CountLinks(out, b.inputs[0]), 0);
    EXPECT_EQ(project.ActiveConnections(), 2);

    // On an output, null stands for all remaining consumers, not for a missing argument.
    EXPECT_TRUE(out->Disconnect(nullptr));
    EXPECT_TRUE(out->consumers.empty());
    EXPECT_EQ(a.inputs[0]->connection, nullptr);
    EXPECT_EQ(c.inputs[0]->connection, nullptr);
    EXPECT_EQ(project.ActiveConnections(), 0);
}

TEST_F(PortTest, InputDisconnectRetiresItsLinkAndIsHarmlessWhenUnlinked) {
    hxtest::ConstantSource source;
    hxtest::AddFilter filter;
    host::runtime::Project project;
    // Here the filter holds the record and the source is given none, because the disconnect starts
    // at the input.
    filter.project = project.Record();
    Port* in = filter.inputs[0];
    ASSERT_TRUE(source.outputs[0]->Connect(in));
    project.AddConnection(source.outputs[0], in, &source);
    EXPECT_TRUE(in->Disconnect(nullptr));
    EXPECT_EQ(in->connection, nullptr);
    EXPECT_TRUE(source.outputs[0]->consumers.empty());
    EXPECT_EQ(project.ActiveConnections(), 0);
    // Having no link to drop still counts as success, so callers need not check first.
    EXPECT_TRUE(in->Disconnect(nullptr));
}

TEST_F(PortTest, InputOwnConnectMakesItTheOnlyConsumer) {
    OutputPort out;
    Port first, second, third;
    ASSERT_TRUE(out.Connect(&first));
    ASSERT_TRUE(out.Connect(&second));
    EXPECT_TRUE(third.Connect(&out));
    EXPECT_EQ(out.consumers, std::vector<Port*>{&third});
    // The input-side Connect replaces the output's list but leaves the displaced inputs alone:
    // they still point at out although out no longer lists them. A non-null connection therefore
    // does not prove that the output knows the port.
    EXPECT_EQ(first.connection, &out);
    EXPECT_EQ(second.connection, &out);

    // Connecting the input elsewhere empties its former output's list; a
    // null partner drops the link and answers false.
    OutputPort elsewhere;
    EXPECT_TRUE(third.Connect(&elsewhere));
    EXPECT_TRUE(out.consumers.empty());
    // A type-incompatible partner is refused before anything is dropped.
    OutputPort parameters;
    // Masks 3 and 4 share no bit. The existing link to elsewhere survives the mask change, since
    // masks are compared when connecting.
    parameters.typeMask = 3;
    third.typeMask = 4;
    EXPECT_FALSE(third.Connect(&parameters));
    EXPECT_EQ(third.connection, &elsewhere);
    EXPECT_EQ(elsewhere.consumers, std::vector<Port*>{&third});
    EXPECT_FALSE(third.Connect(nullptr));
    EXPECT_EQ(third.connection, nullptr);
    EXPECT_TRUE(elsewhere.consumers.empty());
}

TEST_F(PortTest, SetNameKeepsTwentyThreeCharacters) {
    Port port;
    EXPECT_STREQ(port.name, "Default");
    // Thirty characters go in and the first 23, a to w, come out, followed by the terminating
    // zero.
    port.SetName("abcdefghijklmnopqrstuvwxyz0123");
    EXPECT_EQ(std::string(port.name), "abcdefghijklmnopqrstuvw");
}

TEST_F(PortTest, StoreSlotReleasesThePreviousPacketAndOffersModeZeroForPaging) {
    Port port;
    HXPacket* q = MakeHeightfield(2, 2, 0.0f);
    // The count goes from 1 to 2 here. StoreSlot adds no reference of its own, so replacing q with
    // p brings it back to 1, which is the test's to release.
    q->AddRef();  // keep q observable after the port lets go
    port.StoreSlot(0, q);
    HXPacket* p = MakeHeightfield(2, 2, 1.0f);
    port.StoreSlot(0, p);
    EXPECT_EQ(q->refCount, 1);
    HXPacket::Release(q);
    EXPECT_EQ(port.slots[0], p);
    EXPECT_EQ(p->pagingState, 1);

    HXPacket* r = MakeHeightfield(2, 2, 1.0f);
    port.StoreSlot(1, r);
    // Paging is offered for slot 0 alone; a packet in slot 1 keeps a paging state of 0.
    EXPECT_EQ(r->pagingState, 0);
    // A mode without a slot stores nothing; the caller keeps its packet.
    HXPacket* s = MakeHeightfield(1, 1, 0.0f);
    port.StoreSlot(3, s);
    port.StoreSlot(-1, s);
    EXPECT_EQ(s->refCount, 1);
    HXPacket::Release(s);
}

TEST_F(PortTest, FetchSlotTakesOrBorrows) {
    Port port;
    port.StoreSlot(0, MakeHeightfield(1, 1, 0.0f));
    // Borrowing leaves ownership with the port, so this pointer must not be released. The negative
    // state is the in-use mark.
    HXPacket* borrowed = port.FetchSlot(0, false);
    EXPECT_EQ(port.slots[0], borrowed);
    EXPECT_LT(borrowed->pagingState, 0) << "marked in use";
    // Taking empties the slot, clears the pageable bit and passes the reference to the caller, who
    // has to release it.
    HXPacket* taken = port.FetchSlot(0, true);
    EXPECT_EQ(port.slots[0], nullptr);
    EXPECT_EQ(taken->pagingState & HXPacket::kPageable, 0);
    HXPacket::Release(taken);

    HXPacket* third = MakeHeightfield(1, 1, 0.0f);
    port.StoreSlot(2, third);
    // Outside slot 0 a borrow must not mark the packet, so the whole state word is compared.
    const int32_t word = third->pagingState;
    EXPECT_EQ(port.FetchSlot(2, false), third);
    EXPECT_EQ(third->pagingState, word);
    EXPECT_EQ(port.FetchSlot(3, false), nullptr);
    EXPECT_EQ(port.FetchSlot(-1, true), nullptr);
}

// A packet that records when it is destroyed.
class RecordingPacket : public HXPacket {
public:
    RecordingPacket(int id, std::vector<int>* log) : id_(id), log_(log) {}
    int32_t GetType() override { return 0; }
    void HostSlot2() override {}
    HXPacket* Clone() override { return nullptr; }
    bool Read(std::istream&) override { return false; }
    void Write(std::ostream&) override {}
    void Clear() override {}
    void HostSlot7() override {}
    void HostSlot8() override {}
    void HostSlot9() override {}
    void Destroy() override {
        // Logged before the delete, because id_ and log_ are gone with the object.
        log_->push_back(id_);
        delete this;
    }
    void ReloadFailed() override {}
    bool CanPage(bool) override { return false; }

private:
    int id_;
    std::vector<int>* log_;
};

TEST_F(PortTest, ReleaseSlotsOfAllModesGoesOneZeroTwo) {
    // Declared before the port so that it is destroyed after it; packets write to this log as they
    // go.
    std::vector<int> log;
    Port port;
    for (int mode = 0; mode < 3; ++mode) port.StoreSlot(mode, new RecordingPacket(mode, &log));
    // Neither 3 nor -2 names a slot, and neither is taken for -1, which means all modes.
    port.ReleaseSlots(3);
    port.ReleaseSlots(-2);
    EXPECT_TRUE(log.empty());
    port.ReleaseSlots(-1);
    EXPECT_EQ(log, (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(port.slots[0], nullptr);
    EXPECT_EQ(port.slots[1], nullptr);
    EXPECT_EQ(port.slots[2], nullptr);

    // A single mode releases its own slot; the id 7 differs from the earlier ones, so the last log
    // entry can only come from this packet.
    port.StoreSlot(2, new RecordingPacket(7, &log));
    port.ReleaseSlots(2);
    EXPECT_EQ(log.back(), 7);
}

}  // namespace
