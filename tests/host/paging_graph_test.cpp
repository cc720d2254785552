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
#include "host/graph/Graph.h"
#include "host/graph/GraphRun.h"
#include "tests/support/DeviceFixtures.h"
#include "host/paging/PageFiles.h"
#include "host/runtime/HostPackets.h"
#include "host/paging/Pager.h"
#include "host/platform/TempFolder.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/SampleBlocks.h"
#include "kit/Kinds.h"
#include "kit/Services.h"

namespace {

namespace fs = std::filesystem;
using host::runtime::HostServices;
using hxtest::Descriptor;
using host::paging::PageFiles;
using host::runtime::SampleBlocks;
using host::paging::Pager;

class PagedGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any device is built, since WaveGenerator calls CreatePacket through this
        // pointer.
        hxkit::gServices = HostServices::Instance().Table();
        folder_ = host::platform::MakeTempFolder("hxpaging");
        ASSERT_FALSE(folder_.empty());
        ASSERT_TRUE(PageFiles::Instance().SetFolder(folder_));
        // Blocks and packets are counted for the whole process, so the fixture notes where they
        // stand and TearDown compares with that instead of with zero.
        blocks_ = SampleBlocks::Instance().LiveBlocks();
        live_ = host::runtime::Counters().live;
    }
    void TearDown() override {
        // The pager is shared by the process, so the budget is lifted here even when a test ends
        // early with one still set.
        Pager::Instance().SetBudget(-1);
        EXPECT_EQ(SampleBlocks::Instance().LiveBlocks(), blocks_);
        EXPECT_EQ(host::runtime::Counters().live, live_);
        // The folder setting is changed before the folder is removed, so the shared PageFiles does
        // not go on naming a folder that is gone.
        PageFiles::Instance().SetFolder("");
        fs::remove_all(folder_);
    }
    std::string folder_;
    int64_t blocks_ = 0;
    int64_t live_ = 0;
};

class WaveGenerator : public Generator {
public:
    WaveGenerator() { SetupPorts(0, 1, PacketHeightfield); }
    bool Compute(BuildContext* context) override {
        HXPacket* p = hxkit::gServices->CreatePacket(PacketHeightfield);
        // A packet of the wrong kind counts as a failure too, and is released here because nobody
        // else has it yet.
        if (!p || p->GetType() != PacketHeightfield) {
            HXPacket::Release(p);
            return false;
        }
        p->SetGeometry({context->width, context->height, context->extentX, context->extentY,
                        context->extra0, context->extra1});
        float* s = p->Heightfield()->samples;
        // Values depend only on the index, so each run makes the same plane. They vary from sample
        // to sample within 0 to 1, starting at 0.5, so a plane read back shifted or swapped would
        // show.
        for (int32_t i = 0; i < context->width * context->height; ++i)
            s[i] = std::sin(static_cast<float>(i) * 0.37f) * 0.5f + 0.5f;
        StoreData(p, 0, context);
        return true;
    }
};

class Shaper : public Filter {
public:
    explicit Shaper(float gain) : gain_(gain) { SetupPorts(1, 1, PacketHeightfield); }
    // Squares each sample, scales it and adds 0.125, writing into the packet it retrieved: with
    // gain 0.75 a sample of 0.5 becomes 0.25 * 0.75 + 0.125 = 0.3125. The packet is released only
    // when it cannot be used; otherwise StoreData takes it on.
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

// A factory takes no arguments, so the gain is part of its type. It is a whole percentage, as 75
// for 0.75, which works as a template argument in every C++ standard.
template <int GainPercent>
Device* HX_CALL MakeShaper() {
    return new Shaper(static_cast<float>(GainPercent) / 100.0f);
}

// generator -> a -> b, and generator -> c, built as the host builds graphs:
// every result as bytes.
std::vector<std::string> RunGraph(int64_t budget) {
    const int32_t w = 64, h = 32;
    Pager::Instance().SetBudget(budget);
    std::vector<std::string> results;
    {
        // The graph ends with this block, while the budget is still in force. What is returned are
        // copies, so they outlive it.
        host::graph::Graph graph;
        const host::graph::NodeId gen = graph.Add(Descriptor<WaveGenerator>());
        const host::graph::NodeId a = graph.Add(Descriptor(&MakeShaper<75>));
        const host::graph::NodeId b = graph.Add(Descriptor(&MakeShaper<50>));
        // Also fed by the generator but added last. With room for only one plane, the generator's
        // result cannot stay in memory together with those of a and b, so it has to come back from
        // a page file for c.
        const host::graph::NodeId c = graph.Add(Descriptor(&MakeShaper<125>));
        EXPECT_TRUE(graph.Connect(gen, 0, a));
        EXPECT_TRUE(graph.Connect(a, 0, b));
        EXPECT_TRUE(graph.Connect(gen, 0, c));
        host::runtime::HostBuildContext context = hxtest::Context(ModeFull, w, h);
        host::graph::GraphRun run(graph, context);
        EXPECT_TRUE(run.BuildAll());
        EXPECT_EQ(run.Steps().size(), 4u);
        for (const host::graph::RunStep& step : run.Steps()) EXPECT_EQ(step.result, BuildDone);
        // After each build the pager brought what is held within the budget.
        if (budget >= 0) {
            // Checked only under a budget: -1 stands for none, and cast to unsigned it would be a
            // huge number.
            EXPECT_LE(run.MostHeld(), uint64_t(budget));
        }
        for (host::graph::NodeId node : {gen, a, b, c}) {
            HXPacket* p = graph.Get(node)->GetOutputPacket(0, 0);  // marks it in use: paged in
            EXPECT_NE(p, nullptr);
            // Skips this result but goes on to the rest; the shorter list then fails the size
            // check in the test.
            if (!p) continue;
            EXPECT_FALSE(p->pagedOut);
            const HeightfieldPayload* hf = p->Heightfield();
            // Kept as bytes, so the comparison is exact and not by float rules. The copy is made
            // while the packet is in use and its samples are in memory.
            results.emplace_back(reinterpret_cast<const char*>(hf->samples), size_t(w) * h * sizeof(float));
            // Ends the use begun by GetOutputPacket, so that the packet does not stay marked once
            // it has been copied.
            p->SetInUse(false);
        }
    }
    Pager::Instance().SetBudget(-1);
    return results;
}

TEST_F(PagedGraphTest, BudgetOfOnePlaneGivesTheSameResults) {
    const std::vector<std::string> free = RunGraph(-1);
    EXPECT_EQ(Pager::Instance().FilesOutstanding(), 0);

    // These counts run on for the whole process, so only the differences tell what the paged run
    // did.
    const int64_t written = Pager::Instance().FilesWritten();
    const int64_t deleted = Pager::Instance().FilesDeletedByKit();
    // One plane is 64 * 32 samples of 4 bytes, 8192 in all; this has to follow w and h in
    // RunGraph.
    const std::vector<std::string> paged = RunGraph(64 * 32 * 4);
    EXPECT_GT(Pager::Instance().FilesWritten() - written, 0);
    EXPECT_GT(Pager::Instance().FilesDeletedByKit() - deleted, 0);
    // Without the size check, two runs that both lost results could still compare equal.
    ASSERT_EQ(paged.size(), 4u);
    EXPECT_EQ(paged, free);  // bit for bit
    // The graph is gone by now, so no page file may be left, neither in the pager's count nor on
    // disk.
    EXPECT_EQ(Pager::Instance().FilesOutstanding(), 0);
    EXPECT_TRUE(fs::is_empty(folder_));
}

}  // namespace
