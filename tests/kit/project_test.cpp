// The connection registry of the project record: retiring links and their
// tags, as the kit sees the record and as the host fills it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "contract/ProjectRecord.h"
#include "host/runtime/Project.h"
#include "kit/src/Connections.h"
#include "tests/support/DeviceFixtures.h"

namespace {

using hxkit::RetireConnection;

// A record laid out by hand: two links and a tag table of six entries.
struct RawRegistry {
    // The layout points into this object's own arrays, so a copy would still refer to the
    // original's records and tags. Zeroing it first leaves the lists not set below empty, and all
    // six tags start in use.
    RawRegistry() {
        std::memset(&layout, 0, sizeof(layout));
        for (int i = 0; i < 6; ++i) table[i] = TagEntry{0, 0, 1};
        // Both list ends point one past the last element: tagsAB + 2 closes a list of two tags.
        records[0] = ConnectionRecord{&a, &b, nullptr, tagsAB, tagsAB + 2, tagsAB + 2, 1};
        records[1] = ConnectionRecord{&c, &d, nullptr, tagsCD, tagsCD + 1, tagsCD + 1, 1};
        layout.connectionsFirst = records;
        layout.connectionsLast = records + 2;
        layout.tagTableFirst = table;
        layout.tagTableLast = table + 6;
    }
    Port a, b, c, d;
    // Tags are indexes into the table. Tag 3 belongs to a-b alone and tag 5 to both links, which
    // gives one tag to free and one to keep.
    int32_t tagsAB[2] = {3, 5};
    int32_t tagsCD[1] = {5};
    ConnectionRecord records[2];
    TagEntry table[6];
    ProjectRecordLayout layout;
};

TEST(RetireConnection, DropsTagsNoOtherLiveLinkUses) {
    RawRegistry r;
    EXPECT_TRUE(RetireConnection(&r.layout, &r.b, &r.a));  // either order
    EXPECT_EQ(r.records[0].active, 0);
    EXPECT_EQ(r.records[0].portA, nullptr);
    EXPECT_EQ(r.records[0].portB, nullptr);
    // The tag list is emptied by its end pointer, so a retired record can no longer hold a tag in
    // use.
    EXPECT_EQ(r.records[0].tagsLast, r.records[0].tagsFirst);
    EXPECT_EQ(r.table[3].inUse, 0);
    EXPECT_EQ(r.table[5].inUse, 1) << "still listed by the live c-d link";
    EXPECT_EQ(r.records[1].active, 1);

    EXPECT_FALSE(RetireConnection(&r.layout, &r.a, &r.b)) << "already retired";
    // Both ports are known to the registry, but a link matches as a pair, not by one end.
    EXPECT_FALSE(RetireConnection(&r.layout, &r.a, &r.c));
    EXPECT_FALSE(RetireConnection(nullptr, &r.a, &r.b));

    // With a-b retired, c-d was the last live link listing tag 5, so now it is freed.
    EXPECT_TRUE(RetireConnection(&r.layout, &r.c, &r.d));
    EXPECT_EQ(r.table[5].inUse, 0);
}

// Any non-zero `active` can be retired, but only a positive one keeps a tag in use.
TEST(RetireConnection, NegativeActiveRecordIsRetiredButKeepsNoTagInUse) {
    RawRegistry r;
    r.records[1].active = -1;
    EXPECT_TRUE(RetireConnection(&r.layout, &r.a, &r.b));
    EXPECT_EQ(r.table[3].inUse, 0);
    // The c-d record still lists tag 5, but its active of -1 does not count as live, so retiring
    // a-b frees both 3 and 5.
    EXPECT_EQ(r.table[5].inUse, 0);
    EXPECT_TRUE(RetireConnection(&r.layout, &r.d, &r.c));
    EXPECT_EQ(r.records[1].active, 0);
}

TEST(RetireConnection, IgnoresTagsOutsideTheTable) {
    RawRegistry r;
    // The table ends at index 5, so 9 has no entry. The retirement still succeeds and empties the
    // list, but must write nothing to the table.
    r.tagsCD[0] = 9;
    std::vector<TagEntry> before(r.table, r.table + 6);
    EXPECT_TRUE(RetireConnection(&r.layout, &r.c, &r.d));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.table[i].inUse, before[static_cast<size_t>(i)].inUse);
    EXPECT_EQ(r.records[1].tagsLast, r.records[1].tagsFirst);
}

TEST(RetireConnection, EmptyRegistryRetiresNothing) {
    ProjectRecordLayout layout;
    // Zeroed pointers make first equal to last, so the search ends without a match.
    std::memset(&layout, 0, sizeof(layout));
    Port a, b;
    EXPECT_FALSE(RetireConnection(&layout, &a, &b));
}

// The host fills the record and the kit's RetireConnection changes it directly, so both must agree
// on its layout. The two links of source share one tag.
TEST(ProjectRecord, UpstreamTagStaysInUseUntilItsLastLinkRetires) {
    host::runtime::Project project;
    hxtest::ConstantSource source, other;
    Port in1, in2, in3;
    project.AddConnection(source.outputs[0], &in1, &source);
    project.AddConnection(source.outputs[0], &in2, &source);
    project.AddConnection(other.outputs[0], &in3, &other);
    const int32_t tag = project.TagOf(&source);
    ASSERT_GE(tag, 0);
    EXPECT_NE(project.TagOf(&other), tag);

    EXPECT_TRUE(RetireConnection(project.Record(), source.outputs[0], &in1));
    // The link to in2 still lists the tag, so the first retirement must not free it.
    EXPECT_TRUE(project.TagInUse(tag));
    EXPECT_TRUE(RetireConnection(project.Record(), &in2, source.outputs[0]));
    EXPECT_FALSE(project.TagInUse(tag));
    EXPECT_TRUE(project.TagInUse(project.TagOf(&other)));

    // A new link of the same device takes its tag up again; the retired
    // records are gone from the list.
    project.AddConnection(source.outputs[0], &in1, &source);
    // The device keeps its tag number even while no link uses it.
    EXPECT_EQ(project.TagOf(&source), tag);
    EXPECT_TRUE(project.TagInUse(tag));
    // Four links were added and two retired, which leaves those to in3 and in1.
    EXPECT_EQ(project.Connections().size(), 2u);
    EXPECT_EQ(project.CountLinks(&in1, source.outputs[0]), 1);
}

TEST(ProjectRecord, ListsSitAtTheOffsetsTheKitReads) {
    host::runtime::Project project;
    project.AddExtent(host::runtime::WorldSection{0, 0, 2, 1}, 256);
    project.SetCurrentExtent(0);
    const auto* bytes = static_cast<const unsigned char*>(project.Record());
    const WorldExtent* first = nullptr;
    // Starts at -1 so that the expected 0 has to come from the record.
    int32_t current = -1;
    // The offsets are literals, so a moved field fails here instead of moving the check with it.
    // From 192 to 216, or 148 to 160 with 4-byte pointers, is the room of three pointers.
    std::memcpy(&first, bytes + (sizeof(void*) == 8 ? 192 : 148), sizeof(first));
    std::memcpy(&current, bytes + (sizeof(void*) == 8 ? 216 : 160), sizeof(current));
    EXPECT_EQ(first, project.Extents().data());
    EXPECT_EQ(current, 0);
    EXPECT_EQ(first->resolution, 256);
    EXPECT_FLOAT_EQ(first->x1, 2.0f);
}

}  // namespace
