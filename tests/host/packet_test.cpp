// Packets: the kit's reference counting, naming, paging word and heightfield
// helpers, and the host's packet classes with their serial forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "contract/HXPacket.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/PluginReports.h"
#include "host/runtime/SampleBlocks.h"
#include "host/runtime/TestSwitches.h"
#include "kit/Services.h"

namespace {

using host::runtime::HostServices;
using host::runtime::PluginReports;
using host::runtime::SampleBlocks;
using host::runtime::Switches;

// Every test leaves as many host blocks and live packets as it found.
class PacketTest : public ::testing::Test {
protected:
    // Each packet made through hxkit::gServices needs the host's table in place first. The
    // counters belong to process-wide singletons, so their starting values are noted here and
    // compared in TearDown instead of being expected at zero.
    void SetUp() override {
        hxkit::gServices = HostServices::Instance().Table();
        blocks_ = SampleBlocks::Instance().LiveBlocks();
        live_ = host::runtime::Counters().live;
        // PagingWordDecidesResidency expects an empty error list at its end, so reports left by an
        // earlier test must go first.
        PluginReports::Instance().ClearErrors();
    }
    // A test that forgets a Release, or a packet that keeps its samples when destroyed, fails here
    // even if its own checks passed.
    void TearDown() override {
        EXPECT_EQ(SampleBlocks::Instance().LiveBlocks(), blocks_);
        EXPECT_EQ(host::runtime::Counters().live, live_);
    }
    int64_t blocks_ = 0;
    int64_t live_ = 0;
};

// A stand-in packet that survives Destroy, so the count can be read after it
// and a release from inside Destroy can be provoked.
class CountingPacket : public HXPacket {
public:
    int32_t GetType() override { return 0; }
    void HostSlot2() override {}
    HXPacket* Clone() override { return nullptr; }
    // Failing the read keeps the packet paged out, so one object can show both that a page-in was
    // tried and that it did not succeed.
    bool Read(std::istream&) override {
        ++reads;
        return false;
    }
    void Write(std::ostream&) override {}
    void Clear() override {}
    void HostSlot7() override {}
    void HostSlot8() override {}
    void HostSlot9() override {}
    // Nothing is deleted here, which is what lets the tests keep these packets on the stack and
    // look at refCount afterwards.
    void Destroy() override {
        ++destroys;
        // At this point the count already carries the destroying mark, so this call must return 0
        // without entering Destroy again. Without that mark it would recurse.
        if (releaseInsideDestroy) innerResult = Release(this);
    }
    void ReloadFailed() override {}
    bool CanPage(bool) override { return canPage; }

    int destroys = 0;
    int reads = 0;
    bool releaseInsideDestroy = false;
    // 99 is no result a test expects from Release, so it stays visible if the inner release did
    // not run.
    int32_t innerResult = 99;
    // The answer CanPage gives when SetPageable(true) asks whether the packet agrees to paging.
    bool canPage = true;
};

// A new packet starts with one reference, owned by its creator, so the first AddRef gives 2 and
// two releases are needed to reach Destroy.
TEST_F(PacketTest, ReleaseDestroysOnceAndMarksTheCount) {
    CountingPacket p;
    EXPECT_EQ(p.AddRef(), 2);
    EXPECT_EQ(HXPacket::Release(&p), 1);
    EXPECT_EQ(p.destroys, 0);
    EXPECT_EQ(HXPacket::Release(&p), 0);
    EXPECT_EQ(p.destroys, 1);
    // The mark replaces the count of 0. A further Release recognises it and returns 0, leaving
    // destroys at 1.
    EXPECT_EQ(p.refCount, HXPacket::kDestroying);
    EXPECT_EQ(HXPacket::Release(&p), 0);
    EXPECT_EQ(p.destroys, 1);
    EXPECT_EQ(HXPacket::Release(nullptr), 0);

    CountingPacket zero;  // a count already at 0 still destroys, and says -1
    // Release decrements before it decides: 0 becomes -1, which is returned, and Destroy still
    // runs. Only the destroying mark holds Destroy back.
    zero.refCount = 0;
    EXPECT_EQ(HXPacket::Release(&zero), -1);
    EXPECT_EQ(zero.destroys, 1);

    CountingPacket inner;  // a release from inside Destroy does not recurse
    inner.releaseInsideDestroy = true;
    EXPECT_EQ(HXPacket::Release(&inner), 0);
    EXPECT_EQ(inner.destroys, 1);
    EXPECT_EQ(inner.innerResult, 0);
}

// Follows the host's counters through a packet and its clone. The clone has its own count, so the
// extra AddRef on p delays only p's destruction, and two Destroy calls in total end both.
TEST_F(PacketTest, HostPacketsAreDestroyedExactlyOnce) {
    const host::runtime::PacketCounters before = host::runtime::Counters();
    HXPacket* p = hxkit::gServices->CreatePacket(PacketHeightfield);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->refCount, 1);
    p->SetGeometry({4, 4, 1.0f, 1.0f, 0, 0});
    HXPacket* copy = p->Clone();
    EXPECT_EQ(host::runtime::Counters().live, before.live + 2);
    p->AddRef();
    EXPECT_EQ(HXPacket::Release(p), 1);
    EXPECT_EQ(host::runtime::Counters().destroyCalls, before.destroyCalls);
    EXPECT_EQ(HXPacket::Release(p), 0);
    EXPECT_EQ(HXPacket::Release(copy), 0);
    EXPECT_EQ(host::runtime::Counters().destroyCalls, before.destroyCalls + 2);
    EXPECT_EQ(host::runtime::Counters().created, before.created + 2);
}

// Type codes are matched as whole values, not as a mask: 3 is refused although 1 and 2 are both
// valid. 16 is a gap between the valid codes 8 and 32.
TEST_F(PacketTest, UnknownTypeCodesGiveNull) {
    for (int32_t type : {0, -1, 3, 16, 64, 128, 256, 1 << 30}) {
        EXPECT_EQ(hxkit::gServices->CreatePacket(type), nullptr) << type;
    }
    for (int32_t type : {1, 2, 4, 8, 32}) {
        HXPacket* p = hxkit::gServices->CreatePacket(type);
        ASSERT_NE(p, nullptr) << type;
        EXPECT_EQ(p->GetType(), type);
        HXPacket::Release(p);
    }
}

// The 40-character input is cut to its first 31 characters, leaving the last of the 32 bytes as
// the terminator.
TEST_F(PacketTest, SetNameCopiesAtMost31Characters) {
    CountingPacket p;
    p.SetName("1234567890123456789012345678901234567890");
    EXPECT_EQ(std::string(p.name), "1234567890123456789012345678901");
    p.SetName("ab");
    // Comparing all 32 bytes shows that a short name also zeroes what the longer one left behind,
    // so no old characters remain after the terminator.
    EXPECT_EQ(std::memcmp(p.name, "ab\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32), 0);
    // Termination of a full-length name therefore rests on this byte being zero already. Code that
    // overwrites it loses the terminator.
    p.name[31] = 'x';  // the last byte is never written
    p.SetName("cd");
    EXPECT_EQ(p.name[31], 'x');
}

// The paging word and when it forces a page-in (the stand-in's Read counts
// page-in attempts; its page file does not exist).
TEST_F(PacketTest, PagingWordDecidesResidency) {
    // One row sets up a packet, runs one operation and lists the word, the return value and the
    // number of page-in attempts that must follow.
    struct Case {
        const char* what;
        int32_t state;
        bool canPage;
        int op;  // 0 SetPageable(true), 1 SetPageable(false), 2 SetInUse(true), 3 SetInUse(false)
        int32_t expectState;
        bool expectResult;
        int expectReads;
    };
    // The low byte of the word says whether the packet is pageable, and the bits above it say
    // whether it is in use. In use and pageable is 0xFFFFFF01, or -255; in use only is 0xFFFFFF00,
    // or -256. In each row the result is true exactly when the new word is not 0, and a page-in is
    // tried unless the new word is 1, the only state here that allows the packet to stay out.
    const Case cases[] = {
        {"allow, agreed: no page-in", 0, true, 0, 1, true, 0},
        {"allow clears in-use bits", -255, true, 0, 1, true, 0},
        {"allow, refused: resident", 0, false, 0, 0, false, 1},
        {"forbid", 1, true, 1, 0, false, 1},
        {"forbid keeps in-use bits", -255, true, 1, -256, true, 1},
        {"in use on pageable", 1, true, 2, -255, true, 1},
        {"in use on resident-only", 0, true, 2, -256, true, 1},
        {"not in use, pageable", -255, true, 3, 1, true, 0},
        {"not in use, low byte 0", -256, true, 3, 0, false, 1},
    };
    for (const Case& c : cases) {
        CountingPacket p;
        p.pagingState = c.state;
        p.canPage = c.canPage;
        // Marked as paged out without any real file, so each operation that needs the contents has
        // a reason to call Read.
        p.pagedOut = true;
        std::strcpy(p.pageFile, "hxpg-no-such-file");
        bool result = false;
        switch (c.op) {
            case 0: result = p.SetPageable(true); break;
            case 1: result = p.SetPageable(false); break;
            case 2: result = p.SetInUse(true); break;
            case 3: result = p.SetInUse(false); break;
        }
        EXPECT_EQ(p.pagingState, c.expectState) << c.what;
        EXPECT_EQ(result, c.expectResult) << c.what;
        EXPECT_EQ(p.reads, c.expectReads) << c.what;
        EXPECT_TRUE(p.pagedOut) << c.what;  // the missing file leaves it paged out
    }
    CountingPacket resident;  // nothing to page in when it is not paged out
    // The results still follow the word, 0 giving false and an in-use word giving true, although
    // no page-in takes place.
    EXPECT_FALSE(resident.SetPageable(false));
    EXPECT_TRUE(resident.SetInUse(true));
    EXPECT_EQ(resident.reads, 0);
    EXPECT_TRUE(PluginReports::Instance().Errors().empty());
}

// Block and byte counts are compared with the state before the first SetGeometry, because a new
// heightfield packet has no samples yet.
TEST_F(PacketTest, SetGeometryFreesThenAllocatesThroughTheHost) {
    HXPacket* p = hxkit::gServices->CreatePacket(PacketHeightfield);
    HeightfieldPayload* hf = p->Heightfield();
    // rowStride is a pointer into the payload itself, so it picks up each new width by itself. It
    // also means a payload copied byte for byte would point at the source's width.
    EXPECT_EQ(hf->rowStride, &hf->width);
    const int64_t blocks = SampleBlocks::Instance().LiveBlocks();
    const int64_t bytes = SampleBlocks::Instance().LiveBytes();

    p->SetGeometry({8, 4, 2.0f, 1.0f, 7u, 9u});
    EXPECT_EQ(SampleBlocks::Instance().LiveBlocks(), blocks + 1);
    // Four bytes per float sample: 8 * 4 * 4 = 128 bytes.
    EXPECT_EQ(SampleBlocks::Instance().LiveBytes(), bytes + 8 * 4 * 4);
    EXPECT_EQ(hf->width, 8);
    EXPECT_EQ(hf->height, 4);
    EXPECT_EQ(hf->extentX, 2.0f);
    EXPECT_EQ(hf->extra0, 7u);
    EXPECT_EQ(hf->extra1, 9u);
    EXPECT_EQ(*hf->rowStride, 8);

    // The observer sees the live count at the moment of the second allocation. It equals the count
    // from before the first SetGeometry, so the old block is already gone and the two planes are
    // not held together.
    int64_t blocksAtAllocation = -1;  // the first block goes before the second comes
    Switches().allocationObserver = [&](uint32_t) {
        blocksAtAllocation = SampleBlocks::Instance().LiveBlocks();
    };
    p->SetGeometry({3, 5, 1.0f, 1.0f, 0, 0});
    // The lambda refers to a local variable, so it must be removed before this function ends, or a
    // later allocation would write through a dead reference.
    Switches().allocationObserver = nullptr;
    EXPECT_EQ(blocksAtAllocation, blocks);
    EXPECT_EQ(SampleBlocks::Instance().LiveBlocks(), blocks + 1);
    EXPECT_EQ(SampleBlocks::Instance().LiveBytes(), bytes + 3 * 5 * 4);
    EXPECT_EQ(*hf->rowStride, 3);

    // One zero dimension is enough for an empty plane. The 2 x 2 geometry before it gives
    // SetGeometry a block to free, so the test also shows that samples does not keep a stale
    // pointer.
    for (HeightfieldGeometry empty : {HeightfieldGeometry{0, 5, 1, 1, 0, 0}, HeightfieldGeometry{5, 0, 1, 1, 0, 0}}) {
        p->SetGeometry({2, 2, 1, 1, 0, 0});
        p->SetGeometry(empty);
        EXPECT_EQ(hf->samples, nullptr);
        EXPECT_EQ(SampleBlocks::Instance().LiveBlocks(), blocks);
    }
    HXPacket::Release(p);
}

TEST_F(PacketTest, ClampToUnitLeavesNaN) {
    HXPacket* p = hxkit::gServices->CreatePacket(PacketHeightfield);
    p->ClampToUnit();  // no samples: nothing to do
    p->SetGeometry({3, 2, 1, 1, 0, 0});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Values below 0, including minus infinity, become 0 and values above 1 become 1. NaN compares
    // false with both bounds and has to come through as NaN.
    const float in[6] = {-0.25f, 1.5f, 0.3f, nan, -std::numeric_limits<float>::infinity(), 1.0f};
    std::memcpy(p->Heightfield()->samples, in, sizeof(in));
    p->ClampToUnit();
    const float* s = p->Heightfield()->samples;
    EXPECT_EQ(s[0], 0.0f);
    EXPECT_EQ(s[1], 1.0f);
    EXPECT_EQ(s[2], 0.3f);
    EXPECT_TRUE(std::isnan(s[3]));
    EXPECT_EQ(s[4], 0.0f);
    EXPECT_EQ(s[5], 1.0f);
    HXPacket::Release(p);
}

// ---- the host's packet classes -------------------------------------------------

std::string Form(HXPacket* p) {
    // The tests use these bytes to compare contents. Unlike comparing floats, this also works for
    // the NaN that Filled puts into a heightfield.
    std::ostringstream out;
    p->Write(out);
    return out.str();
}

// One filled packet of every kind the host makes.
HXPacket* Filled(int32_t type) {
    // The caller owns the single reference and must release the packet.
    HXPacket* p = hxkit::gServices->CreatePacket(type);
    switch (type) {
        case PacketParameter: {
            // Value 2 in the range 1 to 3. Names are stored from the minimum up, so the name for 3
            // lands at index 3 - 1 = 2 and three entries exist, with the one for 2 left unnamed.
            Parameter record("Choice", 2, 1, 3, 0);
            record.MakeEnumeration(-1);
            record.SetEnumName(1, "low");
            record.SetEnumName(3, "high");
            record.SetDescription("which one");
            record.options = AbsoluteInput;
            *p->ParameterRecord() = record;
            break;
        }
        case PacketScalar: p->Scalar()->value = 0.625f; break;
        case PacketHeightfield: {
            p->SetGeometry({3, 2, 4.0f, 2.0f, 0xDEADBEEFu, 5u});
            // A negative number, a tiny one and a NaN show that writing and reading neither clamp,
            // round nor reject samples.
            const float v[6] = {0.0f, 0.5f, 1.0f, -2.0f, 1e-30f, std::numeric_limits<float>::quiet_NaN()};
            std::memcpy(p->Heightfield()->samples, v, sizeof(v));
            break;
        }
        case PacketThreeChannel: {
            // 2 x 2 points with three floats each give the 12 values filled below.
            host::runtime::SetThreeChannelSize(p, 2, 2);
            for (int i = 0; i < 12; ++i) p->ThreeChannel()->data[i] = static_cast<float>(i) * 0.25f;
            break;
        }
        case PacketCoordinate:
            p->Coordinate()->x = -3.5f;
            p->Coordinate()->y = 1234.0f;
            break;
    }
    return p;
}

const int32_t kTypes[] = {PacketParameter, PacketScalar, PacketHeightfield, PacketThreeChannel,
                          PacketCoordinate};

// Reading must stop exactly at the end of the form, so that something else could follow it in the
// same stream.
TEST_F(PacketTest, WriteThenReadGivesTheSameContents) {
    for (int32_t type : kTypes) {
        HXPacket* source = Filled(type);
        const std::string form = Form(source);
        HXPacket* target = hxkit::gServices->CreatePacket(type);
        std::istringstream in(form);
        EXPECT_TRUE(target->Read(in)) << type;
        EXPECT_EQ(in.peek(), std::char_traits<char>::eof()) << type;  // consumed exactly
        EXPECT_EQ(Form(target), form) << type;

        HXPacket* clone = source->Clone();
        EXPECT_EQ(clone->refCount, 1);
        EXPECT_EQ(Form(clone), form) << type;
        // Releasing the source first would expose a clone that shared its samples, names or
        // description.
        HXPacket::Release(source);  // the clone owns its own contents
        EXPECT_EQ(Form(clone), form) << type;
        HXPacket::Release(clone);
        HXPacket::Release(target);
    }
}

TEST_F(PacketTest, ReadKeepsTheFieldsOfEachKind) {
    HXPacket* hf = Filled(PacketHeightfield);
    HXPacket* copy = hxkit::gServices->CreatePacket(PacketHeightfield);
    std::istringstream in(Form(hf));
    ASSERT_TRUE(copy->Read(in));
    const HeightfieldPayload& a = *hf->Heightfield();
    const HeightfieldPayload& b = *copy->Heightfield();
    // The payload begins with the geometry fields, so this compares sizes, extents and extra words
    // in one go and stops before the pointers, which must differ.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(HeightfieldGeometry)), 0);
    EXPECT_EQ(b.rowStride, &b.width);
    EXPECT_EQ(std::memcmp(a.samples, b.samples, 6 * sizeof(float)), 0);  // NaN bits too

    HXPacket* param = Filled(PacketParameter);
    HXPacket* param2 = hxkit::gServices->CreatePacket(PacketParameter);
    std::istringstream pin(Form(param));
    ASSERT_TRUE(param2->Read(pin));
    const Parameter& r = *param2->ParameterRecord();
    EXPECT_STREQ(r.name, "Choice");
    EXPECT_EQ(r.type, ParameterType::Enumeration);
    EXPECT_EQ(r.value.i, 2);
    EXPECT_EQ(r.minimum.i, 1);
    EXPECT_EQ(r.maximum.i, 3);
    EXPECT_EQ(r.options, uint32_t(AbsoluteInput));
    ASSERT_EQ(r.enumNames.size(), 3u);
    EXPECT_STREQ(r.enumNames[2].text, "high");
    ASSERT_NE(r.description, nullptr);
    // The text must be equal but stored separately, since each record has to outlive the other.
    EXPECT_NE(r.description, param->ParameterRecord()->description);
    EXPECT_STREQ(r.description, "which one");
    for (HXPacket* p : {hf, copy, param, param2}) HXPacket::Release(p);
}

// The form has fixed-width little-endian fields and no pointers, so both
// pointer widths write these very bytes.
TEST_F(PacketTest, SerialFormIsFixedWidthLittleEndian) {
    HXPacket* hf = hxkit::gServices->CreatePacket(PacketHeightfield);
    hf->SetGeometry({2, 1, 1.0f, 0.5f, 0x01020304u, 0u});
    hf->Heightfield()->samples[0] = 1.0f;
    hf->Heightfield()->samples[1] = -2.0f;
    // The header takes 9 bytes and the geometry 24, so the sample count starts at offset 33 and
    // the samples at 37. The corrupted forms in ImplausibleSizesAreRefused rely on these offsets.
    const unsigned char expect[] = {
        'H', 'X', 'P', 'K', 1, 4, 0, 0, 0,  // tag, version, type
        2, 0, 0, 0, 1, 0, 0, 0,             // width, height
        0, 0, 0x80, 0x3F, 0, 0, 0, 0x3F,    // extents
        4, 3, 2, 1, 0, 0, 0, 0,             // extra words
        2, 0, 0, 0,                         // sample count
        0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0,    // samples
    };
    EXPECT_EQ(Form(hf), std::string(reinterpret_cast<const char*>(expect), sizeof(expect)));

    HXPacket* param = hxkit::gServices->CreatePacket(PacketParameter);
    *param->ParameterRecord() = Parameter("P", 0.5f, 0.0f, 1.0f, ExponentialScale);
    // 9 header bytes and 64 more make 73 for a parameter without description or enumeration names.
    // The sum would differ if a pointer's width reached the form.
    EXPECT_EQ(Form(param).size(), 9u + 5 * 4 + 32 + 4 + 4 + 4);
    HXPacket::Release(hf);
    HXPacket::Release(param);
}

TEST_F(PacketTest, TruncatedOrForeignFormsAreRefusedAndChangeNothing) {
    for (int32_t type : kTypes) {
        HXPacket* source = Filled(type);
        const std::string form = Form(source);
        // The target starts with contents, so a read that blanks or frees something before it
        // finds the form bad is noticed in the final comparison.
        HXPacket* target = Filled(type);
        if (type == PacketScalar) target->Scalar()->value = 0.25f;  // differs from the form
        const std::string before = Form(target);
        // Tries each shorter prefix, from the empty form to one that lacks just the last byte, so
        // a cut inside any field must be refused.
        for (size_t length = 0; length < form.size(); ++length) {
            std::istringstream in(form.substr(0, length));
            EXPECT_FALSE(target->Read(in)) << type << " cut at " << length;
        }
        std::string badTag = form;
        badTag[0] = 'Z';
        std::string badVersion = form;
        // Byte 4 follows the four-byte tag and holds the version, which is 1 in a good form.
        badVersion[4] = 9;
        for (const std::string& bad : {badTag, badVersion}) {
            std::istringstream in(bad);
            EXPECT_FALSE(target->Read(in)) << type;
        }
        EXPECT_EQ(Form(target), before) << type;
        // A form of another kind is foreign.
        for (int32_t other : kTypes) {
            if (other == type) continue;
            HXPacket* wrong = hxkit::gServices->CreatePacket(other);
            std::istringstream in(form);
            EXPECT_FALSE(wrong->Read(in)) << type << " into " << other;
            HXPacket::Release(wrong);
        }
        HXPacket::Release(source);
        HXPacket::Release(target);
    }
}

TEST_F(PacketTest, ImplausibleSizesAreRefused) {
    // A heightfield form whose sample count disagrees with its geometry, or
    // whose geometry is negative.
    HXPacket* hf = Filled(PacketHeightfield);
    std::string form = Form(hf);
    std::string wrongCount = form;
    // Lowest byte of the sample count: 3 x 2 needs 6, and the form now says 5.
    wrongCount[33] = 5;
    std::string negative = form;
    // Byte 12 is the top byte of the little-endian width. Setting its high bit turns 3 into
    // 0x80000003, a negative number.
    negative[9 + 3] = '\x80';
    std::string hugeButShort = form;  // claims far more samples than it carries
    // Width and height become 16384 and the count 0x10000000, which is their exact product, so the
    // sizes agree with each other and the form fails only for its missing samples. The explicit
    // lengths are needed because the literals contain zero bytes.
    hugeButShort.replace(9, 8, std::string("\x00\x40\x00\x00\x00\x40\x00\x00", 8));
    hugeButShort.replace(33, 4, std::string("\x00\x00\x00\x10", 4));
    for (const std::string& bad : {wrongCount, negative, hugeButShort}) {
        std::istringstream in(bad);
        EXPECT_FALSE(hf->Read(in));
    }
    EXPECT_EQ(Form(hf), form);
    HXPacket::Release(hf);
}

// A refused allocation is thrown as HXException, while a bad form makes Read return false. Callers
// have to handle both.
TEST_F(PacketTest, ReadThrowsWhenMemoryIsRefused) {
    HXPacket* source = Filled(PacketHeightfield);
    const std::string form = Form(source);
    HXPacket* target = Filled(PacketHeightfield);
    // Makes the target differ from the form, so samples copied before the exception would show.
    target->Heightfield()->samples[0] = 0.75f;
    const std::string before = Form(target);

    Switches().maxSampleBytes = 16;  // the form holds 24 bytes of samples
    std::istringstream in(form);
    EXPECT_THROW(target->Read(in), HXException);
    EXPECT_THROW(source->Clone(), HXException);
    // The limit is shared by the whole process, so it must be raised again before the later reads
    // here and in other tests can allocate.
    Switches().maxSampleBytes = uint64_t(1) << 30;
    EXPECT_EQ(Form(target), before);

    Switches().throwOnNextRead = true;  // the test switch: once, then reads work again
    // Each attempt gets its own stream, because the position after a failed read says nothing
    // about where a form begins.
    std::istringstream again(form);
    EXPECT_THROW(target->Read(again), HXException);
    std::istringstream third(form);
    EXPECT_TRUE(target->Read(third));
    HXPacket::Release(source);
    HXPacket::Release(target);
}

// Clear is not a reset to a new packet: sizes and names stay, and only samples and values go to
// zero.
TEST_F(PacketTest, ClearBlanksTheContentsKeepingTheGeometry) {
    for (int32_t type : kTypes) {
        HXPacket* p = Filled(type);
        p->Clear();
        switch (type) {
            case PacketHeightfield: {
                const HeightfieldPayload& hf = *p->Heightfield();
                EXPECT_EQ(hf.width, 3);
                EXPECT_EQ(hf.height, 2);
                EXPECT_EQ(hf.extentX, 4.0f);
                const float zeros[6] = {};
                // Comparing bytes also rejects -0.0, which an ordinary float comparison would
                // accept as equal to 0.
                EXPECT_EQ(std::memcmp(hf.samples, zeros, sizeof(zeros)), 0);  // +0.0 bits
                break;
            }
            case PacketThreeChannel:
                EXPECT_EQ(p->ThreeChannel()->count0, 2);
                for (int i = 0; i < 12; ++i) EXPECT_EQ(p->ThreeChannel()->data[i], 0.0f);
                break;
            case PacketScalar: EXPECT_EQ(p->Scalar()->value, 0.0f); break;
            case PacketCoordinate: EXPECT_EQ(p->Coordinate()->x, 0.0f); break;
            case PacketParameter:
                // The value becomes 0 although the record was made with a minimum of 1, so Clear
                // does not keep it within the range.
                EXPECT_EQ(p->ParameterRecord()->value.i, 0);
                EXPECT_STREQ(p->ParameterRecord()->name, "Choice");
                break;
        }
        HXPacket::Release(p);
    }
}

// The answer depends on the kind: a heightfield agrees even before it has any samples. A refusal
// leaves the word at 0, which keeps the packet resident.
TEST_F(PacketTest, OnlyPacketsWithSamplesAgreeToPaging) {
    for (int32_t type : kTypes) {
        HXPacket* p = hxkit::gServices->CreatePacket(type);
        const bool samples = type == PacketHeightfield || type == PacketThreeChannel;
        EXPECT_EQ(p->SetPageable(true), samples) << type;
        EXPECT_EQ(p->pagingState, samples ? 1 : 0) << type;
        HXPacket::Release(p);
    }
}

}  // namespace
