// Parameter records and parameter sets: construction, copies through the
// host heap, enumerations, loading-by-name and set look-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "contract/Parameter.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/SampleBlocks.h"
#include "kit/Services.h"

namespace {

using host::runtime::HostServices;

// Fixture for tests that track who owns a description. It counts live host blocks, not bytes, so
// one description is one block and the expected totals can be written as small numbers.
class ParameterTest : public ::testing::Test {
protected:
    void SetUp() override {
        hxkit::gServices = HostServices::Instance().Table();
        blocks_ = host::runtime::SampleBlocks::Instance().LiveBlocks();
    }
    void TearDown() override { EXPECT_EQ(host::runtime::SampleBlocks::Instance().LiveBlocks(), blocks_); }
    // Blocks gained since SetUp, so counts in the tests start from 0 whatever else the process
    // holds.
    int64_t Blocks() const { return host::runtime::SampleBlocks::Instance().LiveBlocks() - blocks_; }
    int64_t blocks_ = 0;
};

TEST_F(ParameterTest, Constructions) {
    Parameter blank;
    // The array initializer fills the rest with zeros, so comparing all 32 bytes also checks the
    // padding after the text.
    char expectName[32] = "UNINIT-PARAM";
    EXPECT_EQ(std::memcmp(blank.name, expectName, 32), 0);
    // Checked through the pointer member to cover its full width, which on a 64-bit build is more
    // than the integer or float view shows.
    EXPECT_EQ(blank.value.p, nullptr);
    EXPECT_EQ(blank.minimum.p, nullptr);
    EXPECT_EQ(blank.maximum.p, nullptr);
    EXPECT_EQ(blank.type, ParameterType::Integer);
    EXPECT_EQ(blank.scaleFlags, 0u);
    EXPECT_EQ(blank.options, 0u);
    EXPECT_TRUE(blank.enumNames.empty());
    EXPECT_EQ(blank.description, nullptr);

    // The argument types choose the constructor: integers make an Integer parameter, and the float
    // literals further down make a Float one.
    Parameter count("Count", 3, -2, 9, 6u);
    EXPECT_EQ(count.type, ParameterType::Integer);
    EXPECT_EQ(count.value.i, 3);
    EXPECT_EQ(count.minimum.i, -2);
    EXPECT_EQ(count.maximum.i, 9);
    EXPECT_EQ(count.scaleFlags, 6u);

    Parameter rough("Roughness", 0.5f, 0.0f, 2.0f, ExponentialScale);
    EXPECT_EQ(rough.type, ParameterType::Float);
    EXPECT_EQ(rough.value.f, 0.5f);
    EXPECT_EQ(rough.maximum.f, 2.0f);
    EXPECT_EQ(rough.scaleFlags, uint32_t(ExponentialScale));
    EXPECT_EQ(rough.options, 0u);

    Parameter longName("1234567890123456789012345678901234567890", 1, 0, 1, 0);
    // Of 40 characters 31 are kept, which leaves the last of the 32 bytes for the closing zero.
    // Enumeration names have no such reserve.
    EXPECT_EQ(std::string(longName.name), "1234567890123456789012345678901");
    EXPECT_EQ(Blocks(), 0);  // nothing on the host heap without a description
}

TEST_F(ParameterTest, CopiesTakeTheirOwnHostDescription) {
    Parameter a("A", 1, 0, 5, 0);
    a.SetDescription("first help");
    EXPECT_EQ(Blocks(), 1);
    a.SetDescription("second help");  // the old text is freed
    EXPECT_EQ(Blocks(), 1);
    EXPECT_STREQ(a.description, "second help");
    a.SetDescription(a.description);  // its own text: copied before the old block goes
    EXPECT_EQ(Blocks(), 1);
    EXPECT_STREQ(a.description, "second help");

    Parameter b(a);
    // One block each for a and b; sharing one pointer would free it twice when both are destroyed.
    EXPECT_EQ(Blocks(), 2);
    EXPECT_NE(b.description, a.description);
    EXPECT_STREQ(b.description, "second help");

    Parameter c("C", 0.0f, 0.0f, 1.0f, 0);
    c.SetDescription("c help");
    c = a;  // frees c's own text, copies a's
    // There were three blocks before the assignment as well: c gave up one and took one. A count
    // of 4 would mean its old text was lost.
    EXPECT_EQ(Blocks(), 3);
    EXPECT_STREQ(c.description, "second help");
    EXPECT_STREQ(c.name, "A");
    EXPECT_EQ(c.type, ParameterType::Integer);
    EXPECT_EQ(c.maximum.i, 5);

    char* before = c.description;
    const Parameter& same = c;
    c = same;  // self-assignment changes nothing
    // The same address shows that the text was not freed and copied again; freeing first would
    // have destroyed the source.
    EXPECT_EQ(c.description, before);

    Parameter none("N", 0, 0, 1, 0);
    c = none;  // no description on the source: none on the target
    EXPECT_EQ(c.description, nullptr);
    // Only a and b still hold text, so c's block was freed and not just forgotten.
    EXPECT_EQ(Blocks(), 2);
}

TEST_F(ParameterTest, EnumerationNamesAreCopiedOnlyForEnumerations) {
    Parameter e("Type", 0, 0, 0, 0);
    // A positive count replaces the 0 to 0 range with 0 to 1, which is why the name for value 1 is
    // accepted next.
    e.MakeEnumeration(2);
    ASSERT_TRUE(e.SetEnumName(1, "Blank"));
    Parameter copy(e);
    ASSERT_EQ(copy.enumNames.size(), 2u);
    EXPECT_STREQ(copy.enumNames[1].text, "Blank");

    Parameter plain("Plain", 0, 0, 3, 0);
    // Resizes the list directly without changing the type, because the copy decides by type and
    // not by whether names are present.
    plain.enumNames.resize(4);  // names on a non-enumeration stay behind
    Parameter plainCopy(plain);
    EXPECT_TRUE(plainCopy.enumNames.empty());
}

TEST_F(ParameterTest, MakeEnumerationAndNames) {
    Parameter counted("C", 7.0f, 1.0f, 9.0f, 0);  // any parameter may become one
    counted.MakeEnumeration(3);
    EXPECT_EQ(counted.type, ParameterType::Enumeration);
    // The old float range 1 to 9 is discarded for 0 to count - 1, now stored as integers.
    EXPECT_EQ(counted.minimum.i, 0);
    EXPECT_EQ(counted.maximum.i, 2);
    ASSERT_EQ(counted.enumNames.size(), 3u);
    const EnumName zero{};
    // Compares whole 32-byte entries, so stray bytes behind an empty name would be noticed as
    // well.
    for (const EnumName& n : counted.enumNames) EXPECT_EQ(std::memcmp(&n, &zero, 32), 0);

    Parameter ranged("R", 6, 5, 7, 0);
    // A count of -1 keeps the existing range and sizes the names from it: 7 - 5 + 1 = 3.
    ranged.MakeEnumeration(-1);
    EXPECT_EQ(ranged.minimum.i, 5);
    EXPECT_EQ(ranged.maximum.i, 7);
    ASSERT_EQ(ranged.enumNames.size(), 3u);
    // Names are addressed by value, not by index: 5 is entry 0 and 7 is entry 2, while 4 and 8
    // fall outside and are refused.
    EXPECT_FALSE(ranged.SetEnumName(4, "below"));
    EXPECT_FALSE(ranged.SetEnumName(8, "above"));
    EXPECT_TRUE(ranged.SetEnumName(5, "five"));
    EXPECT_STREQ(ranged.enumNames[0].text, "five");
    // 32 characters fill the entry without a terminating zero.
    EXPECT_TRUE(ranged.SetEnumName(7, "12345678901234567890123456789012345"));
    // The last three of the 35 characters are dropped. A string comparison would run past the
    // entry, so the 32 bytes are compared directly.
    EXPECT_EQ(std::memcmp(ranged.enumNames[2].text, "12345678901234567890123456789012", 32), 0);

    // A range widened after the names were made does not reach past them.
    ranged.maximum.i = 40;
    // Value 30 is inside the widened range but would be entry 25 of 3, so the number of names is
    // checked too and the list does not grow.
    EXPECT_FALSE(ranged.SetEnumName(30, "far"));
    EXPECT_EQ(ranged.enumNames.size(), 3u);

    Parameter notEnum("N", 1, 0, 3, 0);
    EXPECT_FALSE(notEnum.SetEnumName(1, "x"));

    ranged.MakeEnumeration(0);  // an empty range: no names
    EXPECT_TRUE(ranged.enumNames.empty());
}

TEST_F(ParameterTest, TakeSavedValueFollowsTheExistingType) {
    Parameter loaded("Saved", 0.75f, -1.0f, 1.0f, ExponentialScale);
    loaded.SetDescription("loaded help");

    Parameter integer("Saved", 3, 0, 10, 0);  // float bits go in raw
    // There is no conversion or range check: the bits of 0.75f read as an integer are 1061158912,
    // far above the maximum of 10, which stays as it was.
    EXPECT_TRUE(integer.TakeSavedValue(loaded));
    EXPECT_EQ(std::memcmp(&integer.value, &loaded.value, sizeof(ParameterValue)), 0);
    EXPECT_EQ(integer.type, ParameterType::Integer);
    EXPECT_EQ(integer.maximum.i, 10);
    EXPECT_EQ(integer.description, nullptr);

    Parameter kept("Saved", 3, 0, 10, 0);
    kept.options = KeepOnLoad;
    // False tells the caller that the saved value was turned down.
    EXPECT_FALSE(kept.TakeSavedValue(loaded));
    EXPECT_EQ(kept.value.i, 3);

    Parameter valueless("Saved", 3, 0, 10, 0);
    valueless.type = ParameterType::Valueless;
    valueless.options = KeepOnLoad;  // valueless wins over keep
    // True here does not mean the value changed: it is still 3. A caller cannot use the result to
    // detect a change.
    EXPECT_TRUE(valueless.TakeSavedValue(loaded));
    EXPECT_EQ(valueless.value.i, 3);

    Parameter whole("Old", 3, 0, 10, 0);
    whole.type = ParameterType::WholeRecord;
    EXPECT_TRUE(whole.TakeSavedValue(loaded));
    EXPECT_STREQ(whole.name, "Saved");
    // The type is taken over with the rest, so after this load the parameter is an ordinary Float
    // and a further load would replace just its value.
    EXPECT_EQ(whole.type, ParameterType::Float);
    EXPECT_EQ(whole.minimum.f, -1.0f);
    EXPECT_EQ(whole.scaleFlags, uint32_t(ExponentialScale));
    ASSERT_NE(whole.description, nullptr);
    // The text is copied, so the loaded record can be destroyed without leaving this pointer
    // dangling.
    EXPECT_NE(whole.description, loaded.description);
    EXPECT_STREQ(whole.description, "loaded help");
}

TEST_F(ParameterTest, SetLookUps) {
    ParameterSet set;
    EXPECT_FALSE(set.rebuildOnLoad);
    EXPECT_EQ(set.owner, nullptr);
    set.Add(Parameter("Spacing", 1.0f, 0.0f, 4.0f, 0));
    set.Add(Parameter("Twin", 1, 0, 9, 0));
    // Adding does not refuse a name that is already present. The second one can be reached by
    // index but not by name.
    set.Add(Parameter("Twin", 2, 0, 9, 0));
    EXPECT_EQ(set.Count(), 3);

    EXPECT_EQ(set.Find("Spacing"), 0);
    EXPECT_EQ(set.Find("Twin"), 1);  // always the first
    // Only an exact match counts: a different case, a shortened name or a trailing blank finds
    // nothing.
    EXPECT_EQ(set.Find("spacing"), -1);
    EXPECT_EQ(set.Find("Spacin"), -1);
    EXPECT_EQ(set.Find("Spacing "), -1);
    EXPECT_EQ(set.Find(nullptr), -1);

    EXPECT_EQ(set.Get(-1), nullptr);
    // 3 is one past the last index, and it gives null just as a negative index does.
    EXPECT_EQ(set.Get(3), nullptr);
    ASSERT_NE(set.Get(2), nullptr);
    EXPECT_EQ(set.Get(2)->value.i, 2);

    Parameter loaded("Twin", 7, 0, 9, 0);
    // Like Find, this stops at the first match, so the later Twin keeps its 2.
    EXPECT_TRUE(set.ApplyByName(loaded));
    EXPECT_EQ(set.Get(1)->value.i, 7);
    EXPECT_EQ(set.Get(2)->value.i, 2);
    EXPECT_FALSE(set.ApplyByName(Parameter("Missing", 1, 0, 1, 0)));

    Parameter full;  // a loaded name of 32 characters has no terminating zero
    // The comparison must stop at 32 bytes, because nothing in the name ends it. No entry has this
    // name, so the answer is false.
    std::memset(full.name, 'x', 32);
    EXPECT_FALSE(set.ApplyByName(full));
}

TEST_F(ParameterTest, SnapshotsRestoreTheWholeSet) {
    ParameterSet set;
    set.Add(Parameter("A", 1, 0, 9, 0));
    set.list[0].SetDescription("help");
    set.auxNames.push_back(AuxName{"aux"});
    set.auxRecords.push_back(AuxRecord{{1, 2, 3}});

    ParameterSet snapshot(set);
    // One description in the set and one in its copy, so later edits to either cannot reach the
    // other.
    EXPECT_EQ(Blocks(), 2);  // the copy holds its own description
    EXPECT_NE(snapshot.list[0].description, set.list[0].description);

    // Changes every part the snapshot should restore: a value, a description, the length of the
    // list, both auxiliary lists and the rebuild flag.
    set.list[0].value.i = 5;
    set.list[0].SetDescription("edited");
    set.Add(Parameter("B", 2, 0, 9, 0));
    set.auxNames.clear();
    set.auxRecords[0].bytes[0] = 9;
    set.rebuildOnLoad = true;

    // Assigning back must also remove B and free the "edited" text; the block count of 2 at the
    // end confirms that nothing was left over.
    set = snapshot;
    EXPECT_EQ(set.Count(), 1);
    EXPECT_EQ(set.list[0].value.i, 1);
    EXPECT_STREQ(set.list[0].description, "help");
    ASSERT_EQ(set.auxNames.size(), 1u);
    EXPECT_STREQ(set.auxNames[0].text, "aux");
    EXPECT_EQ(set.auxRecords[0].bytes[0], 1);
    EXPECT_FALSE(set.rebuildOnLoad);
    EXPECT_EQ(Blocks(), 2);
}

}  // namespace
