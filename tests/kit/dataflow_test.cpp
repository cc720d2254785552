// Handing packets from outputs to inputs: distribution, names, dropping the
// producer's copy, retrieving and peeking.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/DeviceFixtures.h"

namespace {

using hxtest::AddFilter;
using hxtest::ConstantSource;
using hxtest::Context;
using hxtest::KitTest;
using hxtest::MakeHeightfield;

// Follows packets from StoreData on an output, through the copies placed in linked inputs, to the
// calls that take or borrow them. Each port keeps one slot per mode, and most cases compare packet
// pointers and reference counts to tell a moved packet from a clone or a borrowed one. Links have
// to exist before StoreData, since distribution happens inside that call. Whatever RetrieveData
// returns belongs to the caller and is released here, while peeked packets are not.
class DataFlowTest : public KitTest {};

TEST_F(DataFlowTest, StoreDataKeepsThePacketAndHandsEachConsumerItsOwnCopy) {
    ConstantSource source;
    AddFilter a, b;
    ASSERT_TRUE(hxtest::Link(source, 0, a.inputs[0]));
    ASSERT_TRUE(hxtest::Link(source, 0, b.inputs[0]));
    for (int32_t mode : {0, 1, 2}) {
        host::runtime::HostBuildContext context = Context(mode);
        HXPacket* packet = MakeHeightfield(4, 1, 0.25f);
        source.StoreData(packet, 0, &context);
        // The output holds the very packet passed in, not a clone, and takes over the caller's
        // reference, so this case never releases it.
        EXPECT_EQ(source.outputs[0]->slots[mode], packet);
        EXPECT_EQ(std::string(packet->name), "Constant Source: O0 : P" + std::to_string(mode));
        HXPacket* copyA = a.inputs[0]->slots[mode];
        HXPacket* copyB = b.inputs[0]->slots[mode];
        ASSERT_NE(copyA, nullptr);
        ASSERT_NE(copyB, nullptr);
        EXPECT_NE(copyA, packet);
        // Consumers must not share a copy, or one of them changing its packet in place would alter
        // the other's input.
        EXPECT_NE(copyA, copyB);
        EXPECT_STREQ(copyA->name, "Distributed Data");
        EXPECT_STREQ(copyB->name, "Distributed Data");
        EXPECT_EQ(hxtest::Samples(copyA), hxtest::Samples(packet));
    }
}

TEST_F(DataFlowTest, DropDistributedGivesUpTheProducersCopyOnlyWhenSomeoneHasOne) {
    struct Case {
        int32_t mode;
        bool connected;
        bool kept;
    } cases[] = {{0, true, false}, {2, true, false}, {1, true, true}, {0, false, true}};
    for (const Case& c : cases) {
        ConstantSource source;
        AddFilter consumer;
        if (c.connected) {
            ASSERT_TRUE(hxtest::Link(source, 0, consumer.inputs[0]));
        }
        host::runtime::HostBuildContext context = Context(c.mode);
        context.dropDistributed = true;
        source.StoreData(MakeHeightfield(2, 1, 1.0f), 0, &context);
        EXPECT_EQ(source.outputs[0]->slots[c.mode] != nullptr, c.kept) << "mode " << c.mode;
        EXPECT_EQ(consumer.inputs[0]->slots[c.mode] != nullptr, c.connected) << "mode " << c.mode;
    }
}

TEST_F(DataFlowTest, NameFromAFullLabelKeepsThirtyOneCharacters) {
    ConstantSource source;
    source.SetLabel("ABCDEFGHIJKLMNOPQRSTUVW");  // 23 characters
    host::runtime::HostBuildContext context = Context(1);
    HXPacket* packet = MakeHeightfield(1, 1, 0.0f);
    source.StoreData(packet, 0, &context);
    // The label's 23 characters plus the 8 of ": O0 : P" make 31, so the mode digit that should
    // follow is cut off.
    EXPECT_EQ(std::string(packet->name), "ABCDEFGHIJKLMNOPQRSTUVW: O0 : P");
}

TEST_F(DataFlowTest, KeepOverrideForcesTheKeepFlag) {
    struct Case {
        int32_t override_, before, after;
    } cases[] = {{0, 1, 1}, {1, 0, 1}, {2, 1, 0}, {3, 1, 1}};
    for (const Case& c : cases) {
        ConstantSource source;
        source.keepOverride = c.override_;
        host::runtime::HostBuildContext context = Context(1);
        HXPacket* packet = MakeHeightfield(1, 1, 0.0f);
        packet->keepFlag = c.before;
        source.StoreData(packet, 0, &context);
        EXPECT_EQ(packet->keepFlag, c.after) << c.override_;
    }
}

TEST_F(DataFlowTest, StoreDataRefusesOutputsAndModesWithoutASlot) {
    ConstantSource source;
    HXPacket* packet = MakeHeightfield(1, 1, 0.0f);
    host::runtime::HostBuildContext context = Context(1);
    // The source has one output, so index 1 has no slot. The name is still written before the
    // packet is turned away.
    source.StoreData(packet, 1, &context);
    EXPECT_STREQ(packet->name, "Constant Source: O1 : P1") << "renamed only";
    source.StoreData(packet, -1, &context);
    host::runtime::HostBuildContext bad = Context(3);
    source.StoreData(packet, 0, &bad);
    EXPECT_EQ(source.outputs[0]->slots[0], nullptr);
    EXPECT_EQ(source.outputs[0]->slots[1], nullptr);
    // None of the refused calls took over the reference, so the packet still belongs to this case
    // and has to be released here. A null packet is accepted and ignored.
    EXPECT_EQ(packet->refCount, 1);
    HXPacket::Release(packet);
    source.StoreData(nullptr, 0, &context);
}

TEST_F(DataFlowTest, RetrieveTakesTheCopyThenClonesTheProducersPacket) {
    for (bool dropped : {false, true}) {
        ConstantSource source;
        AddFilter consumer;
        ASSERT_TRUE(hxtest::Link(source, 0, consumer.inputs[0]));
        host::runtime::HostBuildContext context = Context(0);
        context.dropDistributed = dropped;
        source.StoreData(MakeHeightfield(2, 1, 0.5f), 0, &context);
        HXPacket* distributed = consumer.inputs[0]->slots[0];
        HXPacket* first = consumer.RetrieveData(0, &context);
        // The first retrieval hands over the distributed copy itself, renamed and with its
        // pageable bit cleared, and leaves the slot empty.
        EXPECT_EQ(first, distributed);
        EXPECT_STREQ(first->name, "RetrievedData");
        EXPECT_EQ(first->pagingState & HXPacket::kPageable, 0);
        EXPECT_EQ(consumer.inputs[0]->slots[0], nullptr);
        // With the slot empty, the second retrieval clones the packet in the feeding output. If
        // that was dropped there is nothing to clone and the result is null, which the Release
        // below has to accept.
        HXPacket* second = consumer.RetrieveData(0, &context);
        if (dropped) {
            EXPECT_EQ(second, nullptr);
        } else {
            ASSERT_NE(second, nullptr);
            EXPECT_NE(second, source.outputs[0]->slots[0]);
            EXPECT_STREQ(second->name, "RetrievedData");
            EXPECT_EQ(hxtest::Samples(second), hxtest::Samples(first));
        }
        HXPacket::Release(first);
        HXPacket::Release(second);
    }
}

TEST_F(DataFlowTest, UnconnectedInputsAndBadIndicesGiveNothing) {
    AddFilter filter;
    // The packet is placed in the slot by hand with no link. Both retrieving and peeking require a
    // connection, so they return null and leave the packet where it is.
    filter.inputs[0]->StoreSlot(1, MakeHeightfield(1, 1, 0.0f));
    host::runtime::HostBuildContext context = Context(1);
    EXPECT_EQ(filter.RetrieveData(0, &context), nullptr);
    EXPECT_EQ(filter.RetrieveData(1, &context), nullptr);
    EXPECT_EQ(filter.RetrieveData(-1, &context), nullptr);
    EXPECT_EQ(filter.PeekInputData(0, 1), nullptr);
    EXPECT_NE(filter.inputs[0]->slots[1], nullptr);
    // The argument orders differ: PeekInputData takes the input and then the mode, GetOutputPacket
    // the mode and then the output. Here output 0 is merely empty, while output 4 does not exist.
    EXPECT_EQ(filter.GetOutputPacket(1, 0), nullptr);
    EXPECT_EQ(filter.GetOutputPacket(1, 4), nullptr);
}

TEST_F(DataFlowTest, PeekAndOutputLookupsBorrowWithFallbacks) {
    ConstantSource source;
    AddFilter consumer;
    ASSERT_TRUE(hxtest::Link(source, 0, consumer.inputs[0]));
    host::runtime::HostBuildContext context = Context(1);
    HXPacket* packet = MakeHeightfield(1, 1, 0.0f);
    source.StoreData(packet, 0, &context);
    HXPacket* copy = consumer.inputs[0]->slots[1];
    EXPECT_EQ(consumer.PeekInputData(0, 1), copy);
    // Still one reference, held by the slot: peeking adds none, so the result must not be released
    // and lasts only as long as the slot keeps it.
    EXPECT_EQ(copy->refCount, 1);
    // Takes the copy out of the input and frees it, leaving the producer's packet as the one to be
    // found.
    HXPacket::Release(consumer.inputs[0]->FetchSlot(1, true));
    EXPECT_EQ(consumer.PeekInputData(0, 1), packet) << "falls back to the feeding output";
    EXPECT_EQ(packet->refCount, 1);

    EXPECT_EQ(source.GetOutputPacket(1, 0), packet);
    EXPECT_LT(packet->pagingState, 0) << "marked in use";
    // With its own copy dropped the output answers with its first consumer's.
    source.outputs[0]->ReleaseSlots(1);
    // The consumer's slot was emptied above, so it needs a new packet to answer with. The old
    // packet pointer is no longer valid once the output has released its slot.
    HXPacket* again = MakeHeightfield(1, 1, 0.0f);
    consumer.inputs[0]->StoreSlot(1, again);
    EXPECT_EQ(source.GetOutputPacket(1, 0), again);
    EXPECT_EQ(source.GetOutputData(1), again);
}

TEST_F(DataFlowTest, RedistributeRefreshesOnlyModesTheOutputHolds) {
    ConstantSource source;
    AddFilter consumer;
    ASSERT_TRUE(hxtest::Link(source, 0, consumer.inputs[0]));
    for (int32_t mode : {0, 2}) {
        host::runtime::HostBuildContext context = Context(mode);
        source.StoreData(MakeHeightfield(1, 1, 0.0f), 0, &context);
    }
    HXPacket* stale = MakeHeightfield(1, 1, 0.0f);
    // The extra reference keeps stale alive even if redistribution were to replace it, so the
    // pointer can still be compared and released afterwards.
    stale->AddRef();
    consumer.inputs[0]->StoreSlot(1, stale);
    HXPacket* before0 = consumer.inputs[0]->slots[0];
    HXPacket* before2 = consumer.inputs[0]->slots[2];
    // Holding the old copies stops their addresses from being reused for the new ones, which would
    // spoil the comparisons below, and lets their counts be read after the slots let go.
    before0->AddRef();
    before2->AddRef();
    // With -1 every mode is visited. Modes 0 and 2 get new copies; the output holds nothing for
    // mode 1, so the consumer's packet there stays instead of being cleared.
    source.outputs[0]->Redistribute(-1);
    EXPECT_NE(consumer.inputs[0]->slots[0], before0);
    EXPECT_NE(consumer.inputs[0]->slots[2], before2);
    EXPECT_NE(consumer.inputs[0]->slots[0], nullptr);
    EXPECT_EQ(consumer.inputs[0]->slots[1], stale);
    EXPECT_EQ(before0->refCount, 1) << "the old copy was released";
    HXPacket::Release(before0);
    HXPacket::Release(before2);
    HXPacket::Release(stale);
}

}  // namespace
