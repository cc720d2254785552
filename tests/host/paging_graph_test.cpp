// Paging inside a graph: a chain of devices built under a budget of one
// plane gives the same results, bit for bit, as without a budget, while the
// host writes page files and the kit reads and deletes them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "host/runtime/HostPackets.h"
#include "host/paging/Pager.h"
#include "host/platform/TempFolder.h"
#include "host/runtime/HostServices.h"
#include "kit/Kinds.h"
#include "kit/Services.h"

namespace {

namespace fs = std::filesystem;
using host::runtime::HostServices;
using host::paging::Pager;

class PagedGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        hxkit::gServices = HostServices::Instance().Table();
        folder_ = host::platform::MakeTempFolder("hxpaging");
        ASSERT_FALSE(folder_.empty());
        ASSERT_TRUE(HostServices::Instance().SetPagingFolder(folder_));
        blocks_ = HostServices::Instance().LiveBlocks();
        live_ = host::runtime::Counters().live;
    }
    void TearDown() override {
        Pager::Instance().SetBudget(-1);
        EXPECT_EQ(HostServices::Instance().LiveBlocks(), blocks_);
        EXPECT_EQ(host::runtime::Counters().live, live_);
        HostServices::Instance().SetPagingFolder("");
        fs::remove_all(folder_);
    }
    std::string folder_;
    int64_t blocks_ = 0;
    int64_t live_ = 0;
};

class FullBuild : public BuildContext {
public:
    FullBuild(int32_t w, int32_t h) {
        mode = ModeFull;
        width = w;
        height = h;
        extentX = 1000.0f;
        extentY = 500.0f;
    }
    void ReportProgress(Device*, int32_t, int32_t) override {}
};

class WaveGenerator : public Generator {
public:
    WaveGenerator() { SetupPorts(0, 1, PacketHeightfield); }
    bool Compute(BuildContext* context) override {
        HXPacket* p = hxkit::gServices->CreatePacket(PacketHeightfield);
        if (!p || p->GetType() != PacketHeightfield) {
            HXPacket::Release(p);
            return false;
        }
        p->SetGeometry({context->width, context->height, context->extentX, context->extentY,
                        context->extra0, context->extra1});
        float* s = p->Heightfield()->samples;
        for (int32_t i = 0; i < context->width * context->height; ++i)
            s[i] = std::sin(static_cast<float>(i) * 0.37f) * 0.5f + 0.5f;
        StoreData(p, 0, context);
        return true;
    }
};

class Shaper : public Filter {
public:
    explicit Shaper(float gain) : gain_(gain) { SetupPorts(1, 1, PacketHeightfield); }
    bool Compute(BuildContext* context) override {
        HXPacket* p = RetrieveData(0, context);
        if (!p) return false;
        if (p->GetType() != PacketHeightfield || !p->Heightfield()->samples) {
            HXPacket::Release(p);
            return false;
        }
        HeightfieldPayload* hf = p->Heightfield();
        for (int32_t i = 0; i < hf->width * hf->height; ++i)
            hf->samples[i] = hf->samples[i] * hf->samples[i] * gain_ + 0.125f;
        StoreData(p, 0, context);
        return true;
    }

private:
    float gain_;
};

// generator -> a -> b, and generator -> c: every result as bytes.
std::vector<std::string> RunGraph(int64_t budget) {
    const int32_t w = 64, h = 32;
    Pager::Instance().SetBudget(budget);
    auto* gen = new WaveGenerator;
    auto* a = new Shaper(0.75f);
    auto* b = new Shaper(0.5f);
    auto* c = new Shaper(1.25f);
    EXPECT_TRUE(gen->GetOutput(0)->Connect(a->GetInput(0)));
    EXPECT_TRUE(a->GetOutput(0)->Connect(b->GetInput(0)));
    EXPECT_TRUE(gen->GetOutput(0)->Connect(c->GetInput(0)));
    FullBuild context(w, h);
    for (Device* d : std::vector<Device*>{gen, a, b, c}) {
        EXPECT_EQ(d->Build(&context), BuildDone);
        Pager::Instance().Enforce();
        if (budget >= 0) {
            EXPECT_LE(Pager::Instance().HeldBytes(), uint64_t(budget));
        }
    }
    std::vector<std::string> results;
    for (Device* d : std::vector<Device*>{gen, a, b, c}) {
        HXPacket* p = d->GetOutputPacket(0, 0);  // marks it in use: paged in
        EXPECT_NE(p, nullptr);
        if (!p) continue;
        EXPECT_FALSE(p->pagedOut);
        const HeightfieldPayload* hf = p->Heightfield();
        results.emplace_back(reinterpret_cast<const char*>(hf->samples), size_t(w) * h * sizeof(float));
        p->SetInUse(false);
    }
    Pager::Instance().SetBudget(-1);
    for (Device* d : std::vector<Device*>{gen, a, b, c}) delete d;
    return results;
}

TEST_F(PagedGraphTest, BudgetOfOnePlaneGivesTheSameResults) {
    const std::vector<std::string> free = RunGraph(-1);
    EXPECT_EQ(Pager::Instance().FilesOutstanding(), 0);

    const int64_t written = Pager::Instance().FilesWritten();
    const int64_t deleted = Pager::Instance().FilesDeletedByKit();
    const std::vector<std::string> paged = RunGraph(64 * 32 * 4);
    EXPECT_GT(Pager::Instance().FilesWritten() - written, 0);
    EXPECT_GT(Pager::Instance().FilesDeletedByKit() - deleted, 0);
    ASSERT_EQ(paged.size(), 4u);
    EXPECT_EQ(paged, free);  // bit for bit
    EXPECT_EQ(Pager::Instance().FilesOutstanding(), 0);
    EXPECT_TRUE(fs::is_empty(folder_));
}

}  // namespace
