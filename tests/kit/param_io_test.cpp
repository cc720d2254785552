// The parameter block and its records: exact bytes written, every record
// version and lead-in read, loading by name and by rebuilding.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "contract/Parameter.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/PluginReports.h"
#include "host/runtime/SampleBlocks.h"
#include "host/runtime/TestSwitches.h"
#include "kit/Services.h"
#include "tests/support/SavedForms.h"

using hxtest::Bits;
using hxtest::Block;
using hxtest::Bytes;
using hxtest::Record;

namespace {

// Fixture for tests that write and read records through streams. It installs the host's service
// table before a test and afterwards demands that the live sample-block bytes are back at their
// starting level, so a description left behind by a load or a copy fails the test that lost it.
class ParamIO : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to come before any parameter is given a description, because that text is
        // allocated on the host heap.
        hxkit::gServices = host::runtime::HostServices::Instance().Table();
        host::runtime::Switches().printPluginErrors = false;
        // The reports live in one shared instance, so errors from an earlier test would upset the
        // exact count checked in RecordReadingRules.
        host::runtime::PluginReports::Instance().ClearErrors();
        // The counter is shared by the whole process, so the check compares against this starting
        // level and not against zero.
        liveBytes_ = host::runtime::SampleBlocks::Instance().LiveBytes();
    }
    // Runs after the test body has returned, when its local parameters and sets are already
    // destroyed and should hold no host memory.
    void TearDown() override {
        EXPECT_EQ(host::runtime::SampleBlocks::Instance().LiveBytes(), liveBytes_) << "host memory leaked";
    }
    int64_t liveBytes_ = 0;
};

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. After a
// failed save the caller still gets whatever bytes were written.
std::string SaveRecord(const Parameter& p) {
    std::ostringstream out;
    EXPECT_TRUE(p.Save(out));
    return out.str();
}

// The stream is gone on return, so a test that needs the read position afterwards must keep a
// stream of its own.
bool LoadRecord(Parameter& p, const std::string& bytes) {
    std::istringstream in(bytes);
    return p.Load(in);
}

bool LoadSet(ParameterSet& set, const std::string& bytes) {
    std::istringstream in(bytes);
    return set.Load(in);
}

// The value starts at the low end. The -1 keeps the given range and makes one empty name per value
// in it, so 5 to 7 gives three names.
Parameter Enumeration(const char* name, int32_t low, int32_t high) {
    Parameter p(name, low, low, high, 0);
    p.MakeEnumeration(-1);
    return p;
}

TEST_F(ParamIO, RecordBytesAsWritten) {
    Parameter p("Level", 2.5f, -1.0f, 4.0f, 1);
    p.options = KeepOnLoad;
    p.SetDescription("abc");
    // Pins the field order: tag and version take 3 bytes, then value, minimum, maximum, type and
    // scale flags take 20, then the name fills a fixed 32. The description length counts the
    // closing zero, so "abc" is stored as 4. The options come after the text.
    const std::string expected = Bytes()
                                     .raw("P1").u8(5)
                                     .f32(2.5f).f32(-1.0f).f32(4.0f)
                                     .i32(ParameterType::Float).u32(1)
                                     .name("Level")
                                     .u32(4).raw("abc").u8(0)
                                     .u32(KeepOnLoad)
                                     .str();
    EXPECT_EQ(SaveRecord(p), expected);

    Parameter none("n", 7, 0, 9, 0);
    // 3 + 20 + 32 for the head and name, 4 for an empty description's length and 4 for the options
    // make 63. A record that is not an enumeration has no name count at all.
    EXPECT_EQ(SaveRecord(none).size(), 63u);
    EXPECT_EQ(SaveRecord(none).substr(3 + 20 + 32, 4), std::string(4, '\0')) << "no description: L = 0";

    Parameter e = Enumeration("Pick", 5, 7);
    e.SetEnumName(5, "five");
    e.SetEnumName(7, "seven");
    const std::string form = SaveRecord(e);
    // An enumeration adds a two-byte count, low byte first, and one 32-byte entry per value: 63 +
    // 2 + 96 = 161.
    ASSERT_EQ(form.size(), 63u + 2 + 3 * 32);
    EXPECT_EQ(form.substr(63, 2), std::string("\x03\x00", 2));
    EXPECT_EQ(form.substr(65, 32), Bytes().name("five").str());
    // Entries follow the range and not the order of naming: value 7 is entry 7 - 5 = 2, so it
    // starts at 65 + 2 * 32 = 129. The unnamed value 6 still takes its 32 bytes at 97.
    EXPECT_EQ(form.substr(129, 32), Bytes().name("seven").str());
}

TEST_F(ParamIO, RecordRoundTrip) {
    Parameter e = Enumeration("Pick", 5, 7);
    e.value.i = 6;
    e.SetEnumName(5, "five");
    e.SetDescription("a choice");
    e.scaleFlags = 3;
    e.options = AbsoluteInput;

    Parameter back;
    ASSERT_TRUE(LoadRecord(back, SaveRecord(e)));
    EXPECT_STREQ(back.name, "Pick");
    EXPECT_EQ(back.type, ParameterType::Enumeration);
    EXPECT_EQ(back.value.i, 6);
    EXPECT_EQ(back.minimum.i, 5);
    EXPECT_EQ(back.maximum.i, 7);
    EXPECT_EQ(back.scaleFlags, 3u);
    EXPECT_EQ(back.options, static_cast<uint32_t>(AbsoluteInput));
    ASSERT_NE(back.description, nullptr);
    EXPECT_STREQ(back.description, "a choice");
    ASSERT_EQ(back.enumNames.size(), 3u);
    EXPECT_STREQ(back.enumNames[0].text, "five");
    // Value 6 was never named, and its empty entry must survive so that later names keep their
    // positions.
    EXPECT_STREQ(back.enumNames[1].text, "");
    // Saving again compares everything the record carries, including fields not checked one by one
    // above.
    EXPECT_EQ(SaveRecord(back), SaveRecord(e));
}

// What each record version carries; fields a version lacks keep the
// default-constructed target's values.
TEST_F(ParamIO, EveryRecordVersion) {
    // Names are expected from version 2, options from 3 and the description from 5. Versions above
    // 5, up to the largest byte value 255, are read like version 5 and not refused.
    struct Case {
        int version;
        bool options, names, description;
    } cases[] = {
        {0, false, false, false}, {1, false, false, false}, {2, false, true, false},
        {3, true, true, false},   {4, true, true, false},   {5, true, true, true},
        {6, true, true, true},    {255, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        Record r;
        r.version = c.version;
        r.type = ParameterType::Enumeration;
        r.value = 1;
        r.minimum = 0;
        r.maximum = 1;
        r.name = "Type";
        r.options = 6;
        r.hasDescription = true;
        r.description = "text";
        r.nameCount = 2;
        r.names[0] = "Simple";
        r.names[1] = "Blank";
        // A new target per version is what makes the defaults visible: options 0, no names and a
        // null description. A reused one would carry fields over from the previous round.
        Parameter p;
        ASSERT_TRUE(LoadRecord(p, r.Form()));
        EXPECT_STREQ(p.name, "Type");
        EXPECT_EQ(p.value.i, 1);
        EXPECT_EQ(p.maximum.i, 1);
        EXPECT_EQ(p.type, ParameterType::Enumeration);
        EXPECT_EQ(p.options, c.options ? 6u : 0u);
        // For versions 0 and 1 the result is an enumeration with the range 0 to 1 but no names, so
        // code using a loaded enumeration cannot assume one name per value.
        EXPECT_EQ(p.enumNames.size(), c.names ? 2u : 0u);
        if (c.names) {
            EXPECT_STREQ(p.enumNames[1].text, "Blank");
        }
        if (c.description) {
            ASSERT_NE(p.description, nullptr);
            EXPECT_STREQ(p.description, "text");
        } else {
            EXPECT_EQ(p.description, nullptr);
        }
    }
}

TEST_F(ParamIO, RecordReadingRules) {
    // A valueless record loses its stored value, the whole slot.
    Record valueless;
    valueless.type = ParameterType::Valueless;
    valueless.value = 77;
    Parameter v;
    // The slot is also used as a pointer, so on a 64-bit build it is wider than the four bytes a
    // record stores. Filling it first shows whether the load clears the upper bytes too.
    std::memset(&v.value, 0xAB, sizeof(v.value));
    ASSERT_TRUE(LoadRecord(v, valueless.Form()));
    void* zero = nullptr;
    EXPECT_EQ(std::memcmp(&v.value, &zero, sizeof(v.value)), 0);

    // A name count that disagrees with the range is reported, and the names
    // are read by the range.
    Record mismatch;
    mismatch.type = ParameterType::Enumeration;
    mismatch.maximum = 1;
    // The record claims five names while the range 0 to 1 calls for two. The disagreement is
    // reported but does not make the load fail.
    mismatch.storedNameCount = 5;
    mismatch.nameCount = 2;
    mismatch.names[0] = "a";
    mismatch.names[1] = "b";
    const std::string form = mismatch.Form() + "P1";  // what follows stays unread
    std::istringstream in(form);
    Parameter m;
    ASSERT_TRUE(m.Load(in));
    ASSERT_EQ(m.enumNames.size(), 2u);
    EXPECT_STREQ(m.enumNames[1].text, "b");
    ASSERT_EQ(host::runtime::PluginReports::Instance().Errors().size(), 1u);
    EXPECT_EQ(host::runtime::PluginReports::Instance().Errors()[0], "ERROR IN ENUM VS NAME SIZE!");
    // The stream must stop exactly at the end of the record. Trusting the stored count would ask
    // for three more names, 96 bytes beyond it, and would swallow the start of the next record.
    EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(mismatch.Form().size()));

    // Bytes after the name's zero are taken as stored; an enumeration name
    // keeps only its text.
    Record trailing;
    // The explicit length keeps the bytes after the embedded zero; building the string from the
    // literal alone would stop at "ab".
    trailing.name = std::string("ab\0xyz", 6);
    trailing.type = ParameterType::Enumeration;
    trailing.nameCount = 1;
    trailing.names[0] = std::string("n\0junk", 6);
    Parameter t;
    ASSERT_TRUE(LoadRecord(t, trailing.Form()));
    EXPECT_EQ(std::string(t.name, 6), std::string("ab\0xyz", 6));
    // The entry holds "n" and then zeros, so the "junk" bytes from the record were dropped, unlike
    // the "xyz" kept in the parameter's name.
    EXPECT_EQ(std::string(t.enumNames[0].text, 6), std::string("n\0\0\0\0\0", 6));

    Parameter wrong;
    // Swaps the two tag bytes and leaves the rest of the record valid. The tag is checked before
    // any field is stored, so the target still has its default name.
    EXPECT_FALSE(LoadRecord(wrong, "P2" + trailing.Form().substr(2)));
    EXPECT_STREQ(wrong.name, "UNINIT-PARAM");
}

// A fresh device's set: the constructor's parameters, some of them special.
ParameterSet DeviceLikeSet() {
    // The tests below address these by position: 0 Roughness, 1 Type, 2 Count, 3 Keep, 4 Button, 5
    // Whole. Adding or moving an entry means updating those indices.
    ParameterSet set;
    set.Add(Parameter("Roughness", 0.1f, 0.0f, 1.0f, 0));
    set.Add(Enumeration("Type", 0, 2));
    set.Add(Parameter("Count", 3, 0, 10, 0));
    Parameter keep("Keep", 1, 0, 10, 0);
    keep.options = KeepOnLoad;
    set.Add(keep);
    Parameter valueless("Button", 1, 0, 1, 0);
    valueless.type = ParameterType::Valueless;
    set.Add(valueless);
    Parameter whole("Whole", 1, 0, 1, 0);
    whole.type = ParameterType::WholeRecord;
    set.Add(whole);
    set.Get(0)->SetDescription("rough");
    set.Get(1)->SetEnumName(0, "first");
    return set;
}

TEST_F(ParamIO, SetBlockBytes) {
    ParameterSet set;
    set.Add(Parameter("a", 1, 0, 2, 0));
    std::ostringstream out;
    ASSERT_TRUE(set.Save(out));
    EXPECT_EQ(out.str(), Block(SaveRecord(set.list[0]), 1));
    // Spells out the first 11 bytes by hand, so they are checked independently of the Block
    // helper: two lead-in bytes, the four-byte tag, one further byte, and the record count 1 as
    // four bytes, low byte first.
    EXPECT_EQ(out.str().substr(0, 11), std::string("\xCE\xFFPAR2\x01\x01\x00\x00\x00", 11));
}

TEST_F(ParamIO, LoadByNameTakesValuesOnly) {
    ParameterSet saved = DeviceLikeSet();
    saved.Get(0)->value.f = 0.75f;
    saved.Get(1)->value.i = 2;
    saved.Get(2)->value.i = 9;
    saved.Get(3)->value.i = 8;
    saved.Get(4)->value.i = 1;
    // This entry has the type that takes over the complete saved record, so its changed maximum
    // and description must arrive along with the value.
    Parameter* whole = saved.Get(5);
    whole->value.i = 5;
    whole->maximum.i = 50;
    whole->SetDescription("replaced");
    // Name and description edits on ordinary parameters are saved too, but a load by name must
    // leave the target's own texts alone.
    std::strcpy(saved.Get(1)->enumNames[0].text, "changed");
    saved.Get(0)->SetDescription("changed too");
    saved.Add(Parameter("Unknown", 4, 0, 5, 0));
    std::ostringstream out;
    saved.Save(out);

    ParameterSet target = DeviceLikeSet();
    target.Get(4)->value.i = 1;
    target.list.erase(target.list.begin() + 2);  // "Count" is not in the device
    // With Count erased, Keep, Button and Whole move down to 2, 3 and 4, and this one lands at 5,
    // which gives the count of 6 below.
    target.Add(Parameter("Missing", 6, 0, 9, 0));
    // The block holds Count and Unknown, which the target lacks, and has no record for Missing.
    // Neither kind of mismatch makes the load fail.
    ASSERT_TRUE(LoadSet(target, out.str()));

    ASSERT_EQ(target.Count(), 6);
    EXPECT_EQ(target.Get(0)->value.f, 0.75f);
    EXPECT_STREQ(target.Get(0)->description, "rough");
    EXPECT_EQ(target.Get(1)->value.i, 2);
    EXPECT_STREQ(target.Get(1)->enumNames[0].text, "first");
    // The block carries 8 for this one, and the flag keeps the target at 1.
    EXPECT_EQ(target.Get(2)->value.i, 1) << "KeepOnLoad";
    // The saved record reads back as 0, so a 1 here shows that the value was not copied.
    EXPECT_EQ(target.Get(3)->value.i, 1) << "Valueless";
    EXPECT_EQ(target.Get(4)->value.i, 5);
    EXPECT_EQ(target.Get(4)->maximum.i, 50);
    EXPECT_STREQ(target.Get(4)->description, "replaced");
    EXPECT_EQ(target.Get(5)->value.i, 6) << "missing from the block";
    EXPECT_EQ(target.Find("Unknown"), -1);
}

TEST_F(ParamIO, RebuildOnLoadTakesTheSavedList) {
    ParameterSet saved = DeviceLikeSet();
    // Without this the byte comparison at the end would fail, since the saved set would still
    // write 1 while the loaded one writes 0.
    saved.Get(4)->value.i = 0;  // a valueless record reads back as 0
    std::ostringstream out;
    saved.Save(out);
    hxtest::KeepProduced("parameter_block.bin", out.str());

    ParameterSet target;
    target.rebuildOnLoad = true;
    // Not in the saved block. The equal counts below show that the rebuild drops it instead of
    // merging the two lists.
    target.Add(Parameter("Old", 1, 0, 1, 0));
    ASSERT_TRUE(LoadSet(target, out.str()));
    ASSERT_EQ(target.Count(), saved.Count());
    for (int32_t i = 0; i < saved.Count(); ++i) {
        // Comparing saved bytes covers names, ranges, options, descriptions and enumeration names
        // together. Keep is restored as well, so the flag has no say in a rebuild.
        EXPECT_EQ(SaveRecord(*target.Get(i)), SaveRecord(*saved.Get(i))) << i;
    }
}

// Both lead-ins with both tags load the same records.
TEST_F(ParamIO, LeadInsAndTags) {
    Record r;
    r.name = "Count";
    r.value = 42;
    struct Case {
        // The rows also include lead-in values other than 0xCE and 0x00, and these are expected to
        // load just the same.
        uint32_t leadIn;
        bool par2;
        bool ok;
    } cases[] = {{0xCE, true, true}, {0xCE, false, true}, {0x00, false, true},
                 {0x41, true, true}, {0xCF, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leadIn);
        ParameterSet set;
        // Starts at 1, so the 42 checked below can only have come from the block.
        set.Add(Parameter("Count", 1, 0, 100, 0));
        EXPECT_EQ(LoadSet(set, Block(r.Form(), 1, c.par2, c.leadIn)), c.ok);
        EXPECT_EQ(set.Get(0)->value.i, 42);
    }
    ParameterSet set;
    set.Add(Parameter("Count", 1, 0, 100, 0));
    // With rebuilding on, a load that emptied the list before checking the tag, or accepted this
    // block of zero records, would leave a count of 0.
    set.rebuildOnLoad = true;
    EXPECT_FALSE(LoadSet(set, Bytes().u8(0xCE).u8(0xFF).raw("PARX").u8(1).i32(0).str()));
    EXPECT_EQ(set.Count(), 1) << "a foreign tag leaves the set as it was";
}

}  // namespace
