// Damaged and hostile parameter blocks: every one is refused or read
// soundly, never trusted with an allocation the stream does not back, and
// leaves no host memory behind.
#include <gtest/gtest.h>

#include <climits>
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
#include "tests/support/HeapMeter.h"

using hxtest::Bits;
using hxtest::Block;
using hxtest::Bytes;
using hxtest::HeapMeter;
using hxtest::Record;

namespace {

class ParamHostile : public ::testing::Test {
protected:
    void SetUp() override {
        hxkit::gServices = host::runtime::HostServices::Instance().Table();
        host::runtime::Switches().printPluginErrors = false;
        liveBlocks_ = host::runtime::SampleBlocks::Instance().LiveBlocks();
    }
    void TearDown() override {
        host::runtime::PluginReports::Instance().ClearErrors();
        EXPECT_EQ(host::runtime::SampleBlocks::Instance().LiveBlocks(), liveBlocks_) << "host memory leaked";
    }
    int64_t liveBlocks_ = 0;
};

bool Terminated(const char* text, size_t width) { return std::memchr(text, 0, width) != nullptr; }

// Everything a loaded set hands out as text is terminated within its field.
void ExpectTerminatedTexts(const ParameterSet& set) {
    for (const Parameter& p : set.list) {
        EXPECT_TRUE(Terminated(p.name, sizeof(p.name)));
        for (const EnumName& n : p.enumNames) EXPECT_TRUE(Terminated(n.text, sizeof(n.text)));
    }
}

// A set in rebuilding mode keeps every record it reads, so nothing a reader
// produced escapes the checks.
struct Loaded {
    bool ok;
    int64_t peak;
    ParameterSet set;
};

Loaded LoadRebuilding(const std::string& bytes) {
    Loaded result{false, 0, {}};
    result.set.rebuildOnLoad = true;
    std::istringstream in(bytes);
    {
        HeapMeter meter;
        result.ok = result.set.Load(in);
        result.peak = meter.Peak();
    }
    ExpectTerminatedTexts(result.set);
    return result;
}

// Room for a reader's own bookkeeping, independent of the input.
constexpr int64_t kSlack = 160 * 1024;
// Records take more room in memory than in the stream (a list entry is
// larger than the shortest record, and lists grow by doubling).
constexpr int64_t kPerStreamByte = 8;

std::string RecordWithLength(int32_t length, const std::string& following) {
    Bytes b;
    b.raw("P1").u8(5).u32(0).u32(0).u32(1).i32(ParameterType::Integer).u32(0).name("d");
    b.i32(length).raw(following);
    return b.str();
}

std::string EnumRecord(int32_t low, int32_t high, uint32_t storedCount, int names) {
    Bytes b;
    b.raw("P1").u8(5).i32(low).i32(low).i32(high).i32(ParameterType::Enumeration).u32(0);
    b.name("e").u32(0).u32(0).u16(storedCount);
    for (int i = 0; i < names; ++i) b.name("n" + std::to_string(i));
    return b.str();
}

// Counts, lengths and ranges no stream can back, and ones that only a long
// stream could: each is refused without taking room on the stored word.
TEST_F(ParamHostile, ExtremeCountsAndLengths) {
    Record valid;
    valid.name = "ok";
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        size_t records;
    } cases[] = {
        {"count -1", Block("", -1), false, 0},
        {"count INT_MIN", Block(valid.Form(), INT_MIN), false, 0},
        {"count INT_MAX, one record", Block(valid.Form(), INT_MAX), false, 1},
        {"count 2, one record", Block(valid.Form(), 2), false, 1},
        {"length -1", Block(RecordWithLength(-1, "abc"), 1), false, 0},
        {"length INT_MIN", Block(RecordWithLength(INT_MIN, "abc"), 1), false, 0},
        {"length INT_MAX, 10 bytes", Block(RecordWithLength(INT_MAX, std::string(10, 'x')), 1), false, 0},
        {"length 16, 8 bytes", Block(RecordWithLength(16, std::string(8, 'x')), 1), false, 0},
        {"length 1000000, 300000 bytes",
         Block(RecordWithLength(1000000, std::string(300000, 'x')), 1), false, 0},
        {"length 200000, all there",
         Block(RecordWithLength(200000, std::string(199999, 'x') + '\0' + std::string(4, '\0')), 1),
         true, 1},
        {"range reversed", Block(EnumRecord(5, 4, 0, 0), 1), false, 0},
        {"range of 65536 names", Block(EnumRecord(0, 65535, 0, 0), 1), false, 0},
        {"range INT_MIN..INT_MAX", Block(EnumRecord(INT_MIN, INT_MAX, 0xFFFF, 0), 1), false, 0},
        {"range INT_MAX..INT_MIN", Block(EnumRecord(INT_MAX, INT_MIN, 0, 0), 1), false, 0},
        {"range of 65535 names, none there", Block(EnumRecord(0, 65534, 65535, 0), 1), false, 0},
        {"range of 65535 names, one there", Block(EnumRecord(-65535, -1, 65535, 1), 1), false, 0},
        {"range of 65535 names, all there", Block(EnumRecord(0, 65534, 65535, 65535), 1), true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded loaded = LoadRebuilding(c.bytes);
        EXPECT_EQ(loaded.ok, c.ok);
        EXPECT_EQ(loaded.set.list.size(), c.records);
        EXPECT_LE(loaded.peak, kPerStreamByte * static_cast<int64_t>(c.bytes.size()) + kSlack);
    }
}

// Fixed texts that fill their field without a zero byte stay terminated in
// memory; so does a description stored without its zero.
TEST_F(ParamHostile, TextsWithoutTheirZero) {
    const std::string full(32, 'A');
    Bytes b;
    b.raw("P1").u8(5).u32(0).u32(0).u32(1).i32(ParameterType::Enumeration).u32(0);
    b.raw(full).u32(4).raw("abcd").u32(0).u16(2).raw(full).name("second");
    Loaded loaded = LoadRebuilding(Block(b.str(), 1));
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(loaded.set.list.size(), 1u);
    const Parameter& p = loaded.set.list[0];
    EXPECT_EQ(std::string(p.name), std::string(31, 'A'));
    EXPECT_EQ(std::string(p.enumNames[0].text), std::string(31, 'A'));
    EXPECT_STREQ(p.enumNames[1].text, "second");
    ASSERT_NE(p.description, nullptr);
    EXPECT_STREQ(p.description, "abc");
    // Copies (loading by name into a whole-record parameter) stay sound.
    ParameterSet byName;
    Parameter whole(full.c_str(), 0, 0, 1, 0);
    whole.type = ParameterType::WholeRecord;
    byName.Add(whole);
    std::istringstream in(Block(b.str(), 1));
    ASSERT_TRUE(byName.Load(in));
    EXPECT_STREQ(byName.list[0].description, "abc");
}

// Every proper prefix of a valid block fails; the whole block loads.
TEST_F(ParamHostile, EveryPrefixFails) {
    Record enumeration;
    enumeration.type = ParameterType::Enumeration;
    enumeration.maximum = 1;
    enumeration.nameCount = 2;
    enumeration.names[0] = "zero";
    enumeration.names[1] = "one";
    enumeration.hasDescription = true;
    enumeration.description = "choose";
    Record old;
    old.version = 3;
    old.value = Bits(0.5f);
    old.type = ParameterType::Float;
    const std::string blocks[] = {
        Block(enumeration.Form() + old.Form(), 2),
        Block(old.Form() + enumeration.Form(), 2, false, 0x07),
    };
    for (const std::string& block : blocks) {
        for (size_t length = 0; length < block.size(); ++length) {
            SCOPED_TRACE(length);
            EXPECT_FALSE(LoadRebuilding(block.substr(0, length)).ok);
        }
        Loaded loaded = LoadRebuilding(block);
        EXPECT_TRUE(loaded.ok);
        EXPECT_EQ(loaded.set.list.size(), 2u);
    }
}

// Flipped bytes anywhere in a block: no crash, no leak, terminated texts,
// bounded memory, and whatever was accepted saves again.
TEST_F(ParamHostile, FlippedBytes) {
    Record enumeration;
    enumeration.type = ParameterType::Enumeration;
    enumeration.maximum = 2;
    enumeration.nameCount = 3;
    enumeration.hasDescription = true;
    enumeration.description = "a longer description text";
    Record plain;
    plain.version = 2;
    const std::string block = Block(enumeration.Form() + plain.Form(), 2);
    for (size_t at = 0; at < block.size(); ++at) {
        for (unsigned mask : {0x01u, 0x80u, 0xFFu}) {
            std::string bytes = block;
            bytes[at] = static_cast<char>(bytes[at] ^ mask);
            Loaded loaded = LoadRebuilding(bytes);
            EXPECT_LE(loaded.peak, kPerStreamByte * static_cast<int64_t>(bytes.size()) + kSlack)
                << at << " " << mask;
            std::ostringstream out;
            EXPECT_TRUE(loaded.set.Save(out));
        }
    }
}

}  // namespace
