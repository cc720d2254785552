// Paging through real files: the host's pager writes page files under a
// budget, the kit's PageIn reads them back and deletes them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "contract/HXPacket.h"
#include "host/paging/PageFiles.h"
#include "host/runtime/HostPackets.h"
#include "host/paging/Pager.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/PluginReports.h"
#include "host/runtime/SampleBlocks.h"
#include "host/runtime/TestSwitches.h"
#include "kit/Services.h"

namespace {

namespace fs = std::filesystem;
using host::runtime::HostServices;
using host::paging::PageFiles;
using host::runtime::PluginReports;
using host::runtime::SampleBlocks;
using host::runtime::Switches;
using host::paging::Pager;

const char kFailure[] =
    "HXPacket::PageIn()   caught HXException, failed to allocate memory for re-loading file";

// A new folder of its own, with a short name: a page file name holds at
// most 34 characters, and one test names its file by the whole path.
std::string FreshFolder() {
#if defined(_WIN32)
    // No mkdtemp: random names in the working folder until one is created.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::error_code failed;
        std::string folder = "hxpaging-" + std::to_string(random() % 1000000);
        if (fs::create_directory(folder, failed)) return folder;
    }
    return {};
#else
    char pattern[] = "/tmp/hxpaging-XXXXXX";
    return ::mkdtemp(pattern) ? std::string(pattern) : std::string();
#endif
}

// A fresh paging folder per test; no budget; nothing may leak.
class PagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        hxkit::gServices = HostServices::Instance().Table();
        folder_ = FreshFolder();
        ASSERT_FALSE(folder_.empty());
        ASSERT_TRUE(PageFiles::Instance().SetFolder(folder_));
        PluginReports::Instance().ClearErrors();
        Switches().printPluginErrors = false;
        blocks_ = SampleBlocks::Instance().LiveBlocks();
        live_ = host::runtime::Counters().live;
    }
    void TearDown() override {
        Pager::Instance().SetBudget(-1);
        EXPECT_EQ(SampleBlocks::Instance().LiveBlocks(), blocks_);
        EXPECT_EQ(host::runtime::Counters().live, live_);
        PageFiles::Instance().SetFolder("");
        Switches().printPluginErrors = true;
        fs::remove_all(folder_);
    }

    // A pageable heightfield of one w x h plane with a recognisable ramp.
    HXPacket* Plane(int32_t w = 16, int32_t h = 8, float offset = 0.0f) {
        HXPacket* p = hxkit::gServices->CreatePacket(PacketHeightfield);
        p->SetGeometry({w, h, 1.0f, 1.0f, 0, 0});
        for (int32_t i = 0; i < w * h; ++i) p->Heightfield()->samples[i] = offset + static_cast<float>(i) / 7.0f;
        EXPECT_TRUE(p->SetPageable(true));
        return p;
    }
    static std::string Form(HXPacket* p) {
        std::ostringstream out;
        p->Write(out);
        return out.str();
    }
    std::string PathOf(HXPacket* p) const { return PageFiles::Instance().Folder() + p->pageFile; }

    std::string folder_;
    int64_t blocks_ = 0;
    int64_t live_ = 0;
};

TEST_F(PagingTest, RoundTripThroughARealFile) {
    HXPacket* p = Plane();
    const std::string form = Form(p);
    const int64_t written = Pager::Instance().FilesWritten();
    const int64_t deleted = Pager::Instance().FilesDeletedByKit();
    const int64_t blocks = SampleBlocks::Instance().LiveBlocks();

    ASSERT_TRUE(Pager::Instance().PageOut(p));
    EXPECT_TRUE(p->pagedOut);
    EXPECT_EQ(p->Heightfield()->samples, nullptr);
    EXPECT_EQ(SampleBlocks::Instance().LiveBlocks(), blocks - 1);  // the samples went
    EXPECT_LT(std::strlen(p->pageFile), sizeof(p->pageFile));
    EXPECT_EQ(std::string(p->pageFile).find('/'), std::string::npos);
    const std::string path = PathOf(p);
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder_));
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(Pager::Instance().FilesWritten(), written + 1);
    EXPECT_EQ(Form(p), form);  // a paged-out packet still writes its contents

    EXPECT_TRUE(p->SetInUse(true));  // the kit pages it in
    EXPECT_FALSE(p->pagedOut);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Form(p), form);
    EXPECT_EQ(p->Heightfield()->rowStride, &p->Heightfield()->width);
    EXPECT_EQ(Pager::Instance().FilesDeletedByKit(), deleted + 1);
    EXPECT_FALSE(p->PageIn());  // nothing left to page in
    EXPECT_TRUE(PluginReports::Instance().Errors().empty());
    HXPacket::Release(p);
}

TEST_F(PagingTest, OnlyPageablePacketsGo) {
    HXPacket* p = Plane();
    p->SetInUse(true);
    EXPECT_FALSE(Pager::Instance().PageOut(p));
    p->SetInUse(false);
    p->SetPageable(false);
    EXPECT_FALSE(Pager::Instance().PageOut(p));
    p->SetPageable(true);
    PageFiles::Instance().SetFolder("");  // no folder: nothing is paged
    EXPECT_FALSE(Pager::Instance().PageOut(p));
    PageFiles::Instance().SetFolder(folder_);
    EXPECT_TRUE(Pager::Instance().PageOut(p));
    EXPECT_FALSE(Pager::Instance().PageOut(p));  // already out
    HXPacket::Release(p);  // destroying a paged-out packet removes its file
    EXPECT_EQ(Pager::Instance().FilesOutstanding(), 0);
    EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(PagingTest, MissingPageFileLeavesThePacketPagedOut) {
    HXPacket* p = Plane();
    ASSERT_TRUE(Pager::Instance().PageOut(p));
    fs::remove(PathOf(p));
    const int64_t reads = host::runtime::Counters().readCalls;
    EXPECT_FALSE(p->SetPageable(false));
    EXPECT_EQ(host::runtime::Counters().readCalls, reads + 1);
    EXPECT_TRUE(p->pagedOut);
    EXPECT_TRUE(PluginReports::Instance().Errors().empty());

    const int64_t before = host::runtime::Counters().readCalls;
    HXPacket* resident = Plane();
    EXPECT_FALSE(resident->PageIn());  // not paged out: no file is even opened
    EXPECT_EQ(host::runtime::Counters().readCalls, before);
    HXPacket::Release(resident);
    HXPacket::Release(p);
}

TEST_F(PagingTest, ExceptionFromReadIsReportedOnceAndKeepsTheFile) {
    HXPacket* p = Plane();
    const std::string form = Form(p);
    ASSERT_TRUE(Pager::Instance().PageOut(p));
    const std::string path = PathOf(p);
    const int64_t failed = host::runtime::Counters().reloadFailedCalls;

    Switches().throwOnNextRead = true;
    EXPECT_TRUE(p->SetInUse(true));  // the result of the page-in is not the caller's
    ASSERT_EQ(PluginReports::Instance().Errors().size(), 1u);
    EXPECT_EQ(PluginReports::Instance().Errors()[0], kFailure);
    EXPECT_EQ(host::runtime::Counters().reloadFailedCalls, failed + 1);
    EXPECT_TRUE(p->pagedOut);
    EXPECT_TRUE(fs::exists(path));
    // The failed packet is left empty, so whole-array loops stay in bounds.
    EXPECT_EQ(p->Heightfield()->width * p->Heightfield()->height, 0);
    p->ClampToUnit();

    EXPECT_TRUE(p->PageIn());  // a later attempt brings it all back
    EXPECT_EQ(Form(p), form);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(PluginReports::Instance().Errors().size(), 1u);
    HXPacket::Release(p);
}

TEST_F(PagingTest, EmptyFolderUsesThePageFileNameAlone) {
    HXPacket* p = Plane(4, 4);
    const std::string form = Form(p);
    // Page it out by hand into a folder given through the file name.
    const std::string path = folder_ + "/byhand";
    {
        std::ofstream out(path, std::ios::binary);
        p->Write(out);
    }
    p->SetGeometry({4, 4, 1.0f, 1.0f, 0, 0});
    std::memset(p->Heightfield()->samples, 0, 64);
    ASSERT_LT(path.size(), sizeof(p->pageFile));
    std::strcpy(p->pageFile, path.c_str());
    p->pagedOut = true;
    PageFiles::Instance().SetFolder("");
    EXPECT_TRUE(p->PageIn());
    EXPECT_EQ(Form(p), form);
    EXPECT_FALSE(fs::exists(path));
    PageFiles::Instance().SetFolder(folder_);
    HXPacket::Release(p);
}

TEST_F(PagingTest, BudgetPagesOutOldestFirst) {
    const uint64_t plane = 16 * 8 * 4;
    HXPacket* a = Plane(16, 8, 0.0f);
    HXPacket* b = Plane(16, 8, 1.0f);
    HXPacket* c = Plane(16, 8, 2.0f);
    const std::string formA = Form(a);
    c->SetInUse(true);  // in use: may not go

    Pager::Instance().SetBudget(static_cast<int64_t>(plane));
    EXPECT_EQ(Pager::Instance().Enforce(), 2);
    EXPECT_TRUE(a->pagedOut);
    EXPECT_TRUE(b->pagedOut);
    EXPECT_FALSE(c->pagedOut);
    EXPECT_EQ(Pager::Instance().HeldBytes(), plane);

    // An allocation makes room for itself: paging a back in pushes out the
    // oldest resident pageable packet, which is now c once it is released.
    c->SetInUse(false);
    EXPECT_TRUE(a->SetInUse(true));
    EXPECT_FALSE(a->pagedOut);
    EXPECT_TRUE(c->pagedOut);
    EXPECT_EQ(Form(a), formA);
    EXPECT_LE(Pager::Instance().HeldBytes(), plane);

    // A clone of a paged-out packet reads its contents from the page file.
    HXPacket* copy = b->Clone();
    EXPECT_FALSE(copy->pagedOut);
    EXPECT_EQ(copy->Heightfield()->samples[0], 1.0f);
    EXPECT_TRUE(b->pagedOut);

    Pager::Instance().SetBudget(-1);
    for (HXPacket* p : {a, b, c, copy}) HXPacket::Release(p);
    EXPECT_EQ(Pager::Instance().FilesOutstanding(), 0);
}

}  // namespace
