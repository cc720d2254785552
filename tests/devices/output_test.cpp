// The Output kind: filing results per mode, handing them out, dropping them,
// copying, editing, and the "OSES" saved form.
#include <sstream>
#include <string>

#include "devices/SimpleOutput.h"
#include "tests/support/OutputFixture.h"
#include "host/runtime/TestSwitches.h"

using namespace hxtest;

namespace {

// Results go into an output device through StoreOutputSet, come back through GetOutputData, and
// leave through Invalidate, CopyFrom or a successful LoadOutputs. The full-build mode has a packet
// list as well as a buffer; the other modes have just a buffer. Ownership is observed through
// reference counts: a test keeps its own reference to a packet, so it can still read the count
// after the device has let go. The built flag is separate from the stored packets, so tests that
// depend on it set it with MarkBuilt. The saved form is checked against strings put together by
// hand from Le32 and FreshForm.
class OutputKind : public LeakCheckedTest {
protected:
    // The device goes first, so packets it still holds at the end of a test are given up before
    // the base class finishes.
    void TearDown() override {
        delete device;
        LeakCheckedTest::TearDown();
    }

    // A failed save is recorded without stopping the test, and whatever was written is still
    // returned. The string may contain zero bytes, so its size must be used rather than a C string
    // length.
    std::string Saved() {
        std::ostringstream out;
        EXPECT_TRUE(device->SaveOutputs(out));
        return out.str();
    }

    // GoogleTest constructs a new fixture for each test, so results never carry over from one test
    // to the next.
    SimpleOutput* device = new SimpleOutput;
};

TEST_F(OutputKind, FullBuildFilesTheSetWithOwnReferences) {
    HXPacket* a = MakeHeightfield(0.1f);
    HXPacket* b = MakeHeightfield(0.2f);
    std::vector<HXPacket*> set{a, b};
    // The list is copied and each member gains a reference: one held by the test plus one held by
    // the device gives the count of 2 checked below.
    device->StoreOutputSet(set, nullptr, ModeFull);

    ASSERT_EQ(device->outputSet.size(), 2u);
    EXPECT_EQ(device->outputSet[0], a);
    EXPECT_EQ(device->outputSet[1], b);
    EXPECT_EQ(set.size(), 2u) << "the caller's list is left as it was";
    for (HXPacket* p : set) {
        EXPECT_STREQ(p->name, "OutputSet");
        EXPECT_EQ(p->refCount, 2);
        // This has to be checked before GetOutputData is called, because that call is what sets
        // the mark on the full-build packet it hands out.
        EXPECT_FALSE(InUse(p));
    }
    // With no full-build buffer stored, the first member of the set is the answer.
    EXPECT_EQ(device->GetOutputData(ModeFull), a);
    EXPECT_TRUE(InUse(a));
    EXPECT_EQ(device->GetOutputData(ModePreview), nullptr);

    // A second full build lets the earlier members go first.
    HXPacket* c = MakeHeightfield(0.3f);
    std::vector<HXPacket*> next{c};
    device->StoreOutputSet(next, nullptr, ModeFull);
    // The count drops from 2 to 1 rather than to 0, so reading it here is still valid.
    EXPECT_EQ(a->refCount, 1);
    EXPECT_EQ(b->refCount, 1);
    ASSERT_EQ(device->outputSet.size(), 1u);
    EXPECT_EQ(device->GetOutputData(ModeFull), c);

    for (HXPacket* p : {a, b, c}) HXPacket::Release(p);
}

TEST_F(OutputKind, RefilingTheSameSetKeepsItsPackets) {
    HXPacket* a = MakeHeightfield(0.1f);
    std::vector<HXPacket*> set{a};
    device->StoreOutputSet(set, nullptr, ModeFull);
    HXPacket::Release(a);  // only the device holds it now
    // The argument is the device's own list and its packet has a single reference left. Releasing
    // the old members before referencing the new ones, or clearing the list before copying it,
    // would destroy the packet being filed.
    device->StoreOutputSet(device->outputSet, nullptr, ModeFull);
    ASSERT_EQ(device->outputSet.size(), 1u);
    EXPECT_EQ(device->outputSet[0], a);
    EXPECT_EQ(a->refCount, 1);
}

TEST_F(OutputKind, BuffersPerModeAndWhatGetOutputDataGives) {
    HXPacket* inSet = MakeHeightfield(0.5f);
    std::vector<HXPacket*> set{inSet};
    device->StoreOutputSet(set, nullptr, ModeFull);

    for (int32_t mode : {ModeFull, ModePreview, ModeThird}) {
        SCOPED_TRACE(mode);
        HXPacket* buffer = MakeHeightfield(0.0f);
        // The list carries a bare pointer without a reference of its own, so emptying it need not
        // release anything.
        std::vector<HXPacket*> list{inSet};
        device->StoreOutputSet(list, buffer, mode);  // the device takes this reference
        EXPECT_STREQ(buffer->name, "OutputBuffer");
        EXPECT_EQ(device->outputBuffers[mode], buffer);
        EXPECT_EQ(device->GetOutputData(mode), buffer);
        // The mark is read after GetOutputData has run, so a preview or third-mode buffer shows
        // that lending alone does not set it.
        EXPECT_EQ(InUse(buffer), mode == ModeFull) << "only full-build data is marked in use";
        EXPECT_EQ(buffer->refCount, 1) << "GetOutputData lends without a reference";
        if (mode == ModeFull) {
            EXPECT_EQ(buffer->pagingState & HXPacket::kPageable, 0) << "a full-build buffer stays resident";
        } else {
            EXPECT_TRUE(list.empty()) << "other modes empty the caller's list";
            ASSERT_EQ(device->outputSet.size(), 1u) << "other modes leave the set alone";
        }
    }
    // The buffer of a full build takes precedence over the set.
    EXPECT_EQ(device->GetOutputData(ModeFull), device->outputBuffers[ModeFull]);

    // A build that passes no packet empties the mode's buffer.
    std::vector<HXPacket*> none;
    device->StoreOutputSet(none, nullptr, ModePreview);
    EXPECT_EQ(device->GetOutputData(ModePreview), nullptr);
    EXPECT_NE(device->GetOutputData(ModeThird), nullptr);
    HXPacket::Release(inSet);
}

TEST_F(OutputKind, InvalidateDropsOnlyItsModes) {
    struct Case {
        int32_t mode;
        bool full, preview, third;  // what survives
    };
    const Case cases[] = {
        {ModeAll, false, false, false},
        {ModeFull, false, true, true},
        {ModePreview, true, false, true},
        {ModeThird, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SimpleOutput target;
        HXPacket* member = MakeHeightfield(0.5f);
        std::vector<HXPacket*> set{member};
        // The buffer is created in the call and its reference passes to the device, so the test
        // has nothing to release for it.
        target.StoreOutputSet(set, MakeHeightfield(0.0f), ModeFull);
        for (int32_t mode : {ModePreview, ModeThird}) {
            std::vector<HXPacket*> empty;
            target.StoreOutputSet(empty, MakeHeightfield(0.0f), mode);
        }
        // Storing results does not set the built flag, so it is set by hand to show that
        // Invalidate clears it together with the data.
        target.MarkBuilt(ModeFull);
        target.MarkBuilt(ModePreview);

        target.Invalidate(c.mode);
        EXPECT_EQ(target.outputBuffers[ModeFull] != nullptr, c.full);
        EXPECT_EQ(!target.outputSet.empty(), c.full);
        // The test's own reference always remains; the second one exists just as long as the
        // device keeps its set, giving 2 or 1.
        EXPECT_EQ(member->refCount, c.full ? 2 : 1);
        EXPECT_EQ(target.outputBuffers[ModePreview] != nullptr, c.preview);
        EXPECT_EQ(target.outputBuffers[ModeThird] != nullptr, c.third);
        EXPECT_EQ(target.IsBuilt(ModeFull), c.full);
        EXPECT_EQ(target.IsBuilt(ModePreview), c.preview);
        HXPacket::Release(member);
    }
}

TEST_F(OutputKind, CopyFromDropsAndReleasesResults) {
    SimpleOutput source;
    source.SetLabel("copied label");
    HXPacket* member = MakeHeightfield(0.5f);
    std::vector<HXPacket*> set{member};
    device->StoreOutputSet(set, MakeHeightfield(0.0f), ModeFull);
    std::vector<HXPacket*> empty;
    device->StoreOutputSet(empty, MakeHeightfield(0.0f), ModePreview);
    device->MarkBuilt(ModeFull);

    // The qualified name bypasses virtual dispatch, so this runs the Output version even if a
    // derived class overrides it.
    device->Output::CopyFrom(&source);
    EXPECT_EQ(member->refCount, 1) << "the dropped set member was released";
    EXPECT_TRUE(device->outputSet.empty());
    for (HXPacket* buffer : device->outputBuffers) EXPECT_EQ(buffer, nullptr);
    EXPECT_FALSE(device->IsBuilt(ModeFull));
    EXPECT_STREQ(device->GetLabel(), "copied label") << "the Device behaviour runs after";
    HXPacket::Release(member);
}

TEST_F(OutputKind, EditParametersNeverReportsAcceptance) {
    auto& services = host::runtime::HostServices::Instance();
    for (int32_t answer : {1, -1, 0}) {
        SCOPED_TRACE(answer);
        HXPacket* member = MakeHeightfield(0.5f);
        std::vector<HXPacket*> set{member};
        device->StoreOutputSet(set, nullptr, ModeFull);
        device->MarkBuilt(ModeFull);
        // The device is now the sole holder, so after an accepted edit the member pointer must not
        // be used again.
        HXPacket::Release(member);
        int calls = 0;
        // The lambda refers to variables of this loop round, so it must be replaced or cleared
        // before the editor is called after the round ends.
        services.SetEditor([&](Device*) {
            ++calls;
            return answer;
        });
        EXPECT_FALSE(device->EditParameters());
        EXPECT_EQ(calls, 1);
        // Accepting still invalidates the device; the other answers keep results.
        EXPECT_EQ(device->IsBuilt(ModeFull), answer != 1);
        EXPECT_EQ(device->GetOutputData(ModeFull) != nullptr, answer != 1);
        // Clears the results kept after the answers -1 and 0, so each round starts from an unbuilt
        // device.
        device->Invalidate(ModeAll);
    }
    // The services object is shared by the whole process, so an editor left installed would also
    // be called by later tests.
    services.SetEditor({});
    EXPECT_FALSE(device->EditParameters());
}

TEST_F(OutputKind, UpdateComputesNothingWhileOutputsAreSkipped) {
    Source source;
    ASSERT_TRUE(source.GetOutput(0)->Connect(device->GetInput(0)));
    for (int32_t mode : {ModeFull, ModePreview, ModeThird}) {
        SCOPED_TRACE(mode);
        OutputContext context(mode);
        // The source is built while the skip flag is still off, which puts a packet in the input
        // slot. Without it, the last check in this loop could not tell an untouched input from an
        // empty one.
        ASSERT_EQ(source.Build(&context), BuildDone);
        context.skipOutputs = true;
        EXPECT_EQ(device->Build(&context), BuildNothing);
        EXPECT_FALSE(device->IsBuilt(mode));
        EXPECT_EQ(device->GetOutputData(mode), nullptr);
        EXPECT_NE(device->GetInput(0)->slots[mode], nullptr) << "the input was not taken";
    }
    // The source is local to this test while the device lives until TearDown, so the link is cut
    // before the source is destroyed.
    source.GetOutput(0)->Disconnect(nullptr);
    device->Invalidate(ModeAll);
    source.Invalidate(ModeAll);
}

// Update called directly, outside Build, with no context or a mode that has
// no buffer: refused like any other device's Update, nothing computed.
TEST_F(OutputKind, UpdateRefusesAMissingContextOrMode) {
    EXPECT_EQ(device->Update(nullptr), BuildNothing);
    // Modes serve as indexes into outputBuffers, so a mode without a buffer has to be turned away
    // before any lookup.
    for (int32_t mode : {-1, 3}) {
        SCOPED_TRACE(mode);
        OutputContext context(mode);
        EXPECT_EQ(device->Update(&context), BuildNothing);
    }
    for (int32_t mode : {ModeFull, ModePreview, ModeThird}) EXPECT_EQ(device->GetOutputData(mode), nullptr);
}

// ---- the "OSES" form --------------------------------------------------------

std::string Le32(int32_t value) {
    std::string bytes(4, '\0');
    // Shifting an unsigned value gives the low byte first on any host and is well defined for
    // negative numbers: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
    return bytes;
}

// The layout is a four-byte tag, a version byte, the four-byte identifier and an entry tag ending
// in N when no packet follows: 4 + 1 + 4 + 4 = 13 bytes.
std::string FreshForm(int32_t id) { return std::string("OSES\x01", 5) + Le32(id) + "OUTN"; }

TEST_F(OutputKind, FreshDeviceSavesThirteenBytesAndReadsThemBack) {
    // Four different bytes make a wrong byte order visible in the comparison.
    device->deviceId = 0x01020304;
    const std::string form = Saved();
    EXPECT_EQ(form, FreshForm(0x01020304));
    EXPECT_EQ(form.size(), 13u);

    std::istringstream same(form);
    // A form without a packet loads successfully, yet the mode stays unbuilt.
    EXPECT_TRUE(device->LoadOutputs(same));
    EXPECT_FALSE(device->IsBuilt(ModeFull));
    EXPECT_EQ(device->GetOutputData(ModeFull), nullptr);

    SimpleOutput other;
    other.deviceId = 7;
    std::istringstream foreign(form);
    // The form is well formed; the identifier alone, 7 against 0x01020304, makes the load fail.
    EXPECT_FALSE(other.LoadOutputs(foreign));
}

TEST_F(OutputKind, SavesTheFullBuildPacketAndLoadsItIntoTheBuffer) {
    device->deviceId = 41;
    HXPacket* member = MakeHeightfield(0.75f, 3);
    std::vector<HXPacket*> set{member};
    device->StoreOutputSet(set, nullptr, ModeFull);
    std::vector<HXPacket*> none;
    device->StoreOutputSet(none, MakeHeightfield(0.1f), ModePreview);  // never saved
    HXPacket::Release(member);

    const std::string form = Saved();
    EXPECT_FALSE(InUse(member)) << "the mark is cleared after writing";
    // The 13 header bytes and a four-byte type code come before the packet's own form. The
    // assertion also keeps the later substr calls meaningful.
    ASSERT_GT(form.size(), 17u);
    EXPECT_EQ(form.substr(0, 17), std::string("OSES\x01", 5) + Le32(41) + "OUTY" + Le32(PacketHeightfield));

    SimpleOutput loaded;
    loaded.deviceId = 41;
    HXPacket* old = MakeHeightfield(0.2f);
    std::vector<HXPacket*> oldSet{old};
    loaded.StoreOutputSet(oldSet, nullptr, ModeFull);
    std::istringstream in(form);
    ASSERT_TRUE(loaded.LoadOutputs(in));
    EXPECT_EQ(old->refCount, 1) << "the earlier full-build results were released";
    HXPacket::Release(old);
    EXPECT_TRUE(loaded.outputSet.empty());
    EXPECT_TRUE(loaded.IsBuilt(ModeFull));
    HXPacket* restored = loaded.GetOutputData(ModeFull);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored, loaded.outputBuffers[ModeFull]);
    ASSERT_EQ(restored->GetType(), PacketHeightfield);
    EXPECT_EQ(restored->Heightfield()->width, 3);
    EXPECT_EQ(FirstSample(restored), 0.75f);

    // Saving the loaded device gives the same bytes again.
    std::ostringstream again;
    loaded.SaveOutputs(again);
    // The first device saved from its set and this one saves from its buffer, so equal bytes show
    // that the form does not record where the packet was held.
    EXPECT_EQ(again.str(), form);
}

TEST_F(OutputKind, RefusedFormsChangeNothing) {
    device->deviceId = 9;
    HXPacket* kept = MakeHeightfield(0.6f);
    std::vector<HXPacket*> set{kept};
    device->StoreOutputSet(set, nullptr, ModeFull);
    HXPacket::Release(kept);
    const std::string good = Saved();

    const std::string head = std::string("OSES\x01", 5) + Le32(9);
    // The last listed case keeps the valid 17-byte header and overwrites the next four bytes
    // without changing the length, so the refusal comes from the packet's content and not from a
    // short stream. The cut streams added below start at length 1, since the empty stream is
    // already listed.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"foreign leading tag", std::string("DSES\x01", 5) + Le32(9) + "OUTN"},
        {"another identifier", FreshForm(10)},
        {"bad entry tag", head + "OUTX"},
        {"unknown type code", head + "OUTY" + Le32(0x7777)},
        {"empty stream", ""},
        {"packet refuses its form", good.substr(0, 17) + "XXXX" + good.substr(21)},
    };
    // Every stream that ends early, inside the header or inside the packet.
    for (size_t length = 1; length < good.size(); ++length)
        cases.emplace_back("cut at " + std::to_string(length), good.substr(0, length));

    // The size assertion leaves the lambda before element 0 is read or the packet is touched, as
    // the device holds its last reference. It does not end the test itself.
    auto expectUnchanged = [&] {
        ASSERT_EQ(device->outputSet.size(), 1u);
        EXPECT_EQ(device->outputSet[0], kept);
        EXPECT_EQ(kept->refCount, 1);
        EXPECT_EQ(device->outputBuffers[ModeFull], nullptr);
        EXPECT_FALSE(device->IsBuilt(ModeFull));
    };
    // The device is not reset between cases, so a change made by one refused form would also show
    // in those that follow.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::istringstream in(c.second);
        EXPECT_FALSE(device->LoadOutputs(in));
        expectUnchanged();
    }

    // The host running out of memory inside the packet's Read: its signal
    // passes through, and the half-read packet is not kept.
    host::runtime::Switches().throwOnNextRead = true;
    // The complete valid form is used so that the header is accepted and the packet's Read is
    // actually reached.
    std::istringstream in(good);
    EXPECT_THROW(device->LoadOutputs(in), HXException);
    expectUnchanged();
}

}  // namespace
