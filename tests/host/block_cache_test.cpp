// The host's block services keep freed blocks for reuse: a request of a
// kept block's size gets it back, leak counts see live blocks only, the
// number and bytes kept are bounded, a budget counts kept blocks and drops
// them before it pages anything out, and in the sanitizer build a kept
// block cannot be read.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "host/paging/PageFiles.h"
#include "host/runtime/HostPackets.h"
#include "host/paging/Pager.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/SampleBlocks.h"
#include "kit/Services.h"
#include "contract/HXPacket.h"
#include "contract/GlobalAccess.h"

namespace {

using host::runtime::HostServices;
using host::paging::PageFiles;
using host::runtime::SampleBlocks;
using host::paging::Pager;

class BlockCache : public ::testing::Test {
protected:
    void SetUp() override {
        hxkit::gServices = HostServices::Instance().Table();
        sampleBlocks().EmptyCache();
        blocks_ = sampleBlocks().LiveBlocks();
    }
    void TearDown() override {
        Pager::Instance().SetBudget(-1);
        sampleBlocks().EmptyCache();
        EXPECT_EQ(sampleBlocks().LiveBlocks(), blocks_);
    }
    static SampleBlocks& sampleBlocks() { return SampleBlocks::Instance(); }
    static GlobalAccess& table() { return *HostServices::Instance().Table(); }
    int64_t blocks_ = 0;
};

TEST_F(BlockCache, AFreedBlockServesTheNextRequestOfItsSize) {
    const uint32_t size = 1u << 20;
    void* first = table().AllocMemory(size);
    ASSERT_NE(first, nullptr);
    std::memset(first, 7, size);
    table().FreeMemory(first);
    EXPECT_EQ(sampleBlocks().LiveBlocks(), blocks_) << "a kept block is no live block";
    EXPECT_EQ(sampleBlocks().CachedBlocks(), 1);
    EXPECT_EQ(sampleBlocks().CachedBytes(), size);
    EXPECT_TRUE(sampleBlocks().CacheServes(size));
    EXPECT_FALSE(sampleBlocks().CacheServes(size + 4));

    void* other = table().AllocMemory(size + 4);  // another size: a fresh block
    EXPECT_NE(other, first);
    void* again = table().AllocMemory(size);
    EXPECT_EQ(again, first);
    EXPECT_EQ(sampleBlocks().CachedBlocks(), 0);
    EXPECT_EQ(sampleBlocks().LiveBlocks(), blocks_ + 2);
    table().FreeMemory(again);
    table().FreeMemory(other);

    // Small blocks are not kept: the C library reuses them well by itself.
    void* small = table().AllocMemory(SampleBlocks::kSmallestCached - 1);
    table().FreeMemory(small);
    EXPECT_EQ(sampleBlocks().CachedBlocks(), 2);
}

TEST_F(BlockCache, KeepsABoundedNumberOfBlocksTheNewestLast) {
    std::vector<void*> blocks;
    for (size_t i = 0; i < SampleBlocks::kCacheBlocks + 3; ++i)
        blocks.push_back(table().AllocMemory(static_cast<uint32_t>(SampleBlocks::kSmallestCached + 16 * i)));
    for (void* block : blocks) table().FreeMemory(block);
    EXPECT_EQ(sampleBlocks().CachedBlocks(), static_cast<int64_t>(SampleBlocks::kCacheBlocks));
    EXPECT_FALSE(sampleBlocks().CacheServes(SampleBlocks::kSmallestCached)) << "the oldest went first";
    EXPECT_TRUE(sampleBlocks().CacheServes(
        static_cast<uint32_t>(SampleBlocks::kSmallestCached + 16 * (SampleBlocks::kCacheBlocks + 2))));
    sampleBlocks().EmptyCache();
    EXPECT_EQ(sampleBlocks().CachedBlocks(), 0);
    EXPECT_EQ(sampleBlocks().CachedBytes(), 0u);
}

TEST_F(BlockCache, ABudgetCountsKeptBlocksAndDropsThemBeforePagingOut) {
    std::error_code ignored;
    const std::string folder = (std::filesystem::temp_directory_path() / "hx_block_cache").string();
    std::filesystem::create_directories(folder, ignored);
    const std::string previous = PageFiles::Instance().Folder();
    ASSERT_TRUE(PageFiles::Instance().SetFolder(folder));

    const int32_t side = 512;  // 1 MiB planes
    const uint64_t plane = uint64_t(side) * side * 4;
    auto makePlane = [&] {
        HXPacket* p = table().CreatePacket(PacketHeightfield);
        p->SetGeometry(HeightfieldGeometry{side, side, 1.0f, 1.0f, 0, 0});
        EXPECT_TRUE(p->SetPageable(true));
        return p;
    };
    HXPacket* kept = makePlane();
    HXPacket* gone = makePlane();
    HXPacket::Release(gone);
    EXPECT_EQ(Pager::Instance().HeldBytes(), 2 * plane) << "live and kept";

    // Room for two planes: the kept block serves the next one.
    Pager::Instance().SetBudget(static_cast<int64_t>(2 * plane));
    HXPacket* reused = makePlane();
    EXPECT_EQ(sampleBlocks().CachedBlocks(), 0);
    EXPECT_FALSE(kept->pagedOut);
    HXPacket::Release(reused);

    // A plane of another size: the kept block goes, and nothing is paged out.
    const int64_t written = Pager::Instance().FilesWritten();
    HXPacket* other = table().CreatePacket(PacketHeightfield);
    other->SetGeometry(HeightfieldGeometry{side, side - 1, 1.0f, 1.0f, 0, 0});
    EXPECT_EQ(sampleBlocks().CachedBlocks(), 0);
    EXPECT_EQ(Pager::Instance().FilesWritten(), written);
    EXPECT_FALSE(kept->pagedOut);

    HXPacket::Release(other);
    HXPacket::Release(kept);
    Pager::Instance().SetBudget(-1);
    PageFiles::Instance().SetFolder(previous);
    std::filesystem::remove_all(folder, ignored);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(BlockCache, AKeptBlockCannotBeReadInTheSanitizerBuild) {
    auto* block = static_cast<volatile unsigned char*>(table().AllocMemory(1u << 20));
    block[100] = 1;
    table().FreeMemory(const_cast<unsigned char*>(block));
    EXPECT_DEATH({ (void)block[100]; }, "use-after-poison");
}
#endif

}  // namespace
