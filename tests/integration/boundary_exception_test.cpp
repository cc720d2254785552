// Exceptions that cross the library boundary: a packet of the host's throws
// from its Read while the plug-in's own copy of the kit pages it in. The
// plug-in must catch HXException (matched by name, thrown by the host's code)
// and let any other exception pass back to the host. On 32-bit MinGW this
// works only when host and plug-in share one GCC run-time.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "contract/BuildContext.h"
#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "contract/Port.h"
#include "host/paging/PageFiles.h"
#include "host/runtime/PluginReports.h"
#include "host/runtime/TestSwitches.h"
#include "tests/support/BuiltPlugin.h"

namespace {

enum class Throw { Memory, Other };

// A heightfield packet of the host whose Read always throws.
class ThrowingPacket : public HXPacket {
public:
    explicit ThrowingPacket(Throw what) : what_(what) {}
    int32_t GetType() override { return PacketHeightfield; }
    void HostSlot2() override {}
    HXPacket* Clone() override { return new ThrowingPacket(what_); }
    bool Read(std::istream&) override {
        ++reads;
        if (what_ == Throw::Memory) throw HXException();
        throw std::runtime_error("not a memory failure");
    }
    void Write(std::ostream&) override {}
    void Clear() override {}
    void HostSlot7() override {}
    void HostSlot8() override {}
    void HostSlot9() override {}
    void Destroy() override { delete this; }
    void ReloadFailed() override { ++reloadFailures; }
    bool CanPage(bool allow) override { return allow; }

    HeightfieldPayload payload{};  // never read here
    int reads = 0;
    int reloadFailures = 0;

private:
    Throw what_;
};

const char kPageInMessage[] =
    "HXPacket::PageIn()   caught HXException, failed to allocate memory for re-loading file";

}  // namespace

TEST(BoundaryException, PagingInThroughThePluginCatchesOnlyHXException) {
    auto library = hxtest::LoadBuiltPlugin();
    ASSERT_TRUE(library);
    const DeviceDescriptor* inverter = library->FindByTag("EXIV");
    if (!inverter) GTEST_SKIP() << "the catalogue has no Inverter yet";

    host::runtime::PluginReports& reports = host::runtime::PluginReports::Instance();
    host::runtime::Switches().printPluginErrors = false;
    const char pageFile[] = "boundary-exception.page";
    const std::string& folder = host::paging::PageFiles::Instance().Folder();
    const std::string pagePath = folder + pageFile;
    std::filesystem::create_directories(folder);  // made by the first page-out otherwise

    for (Throw what : {Throw::Memory, Throw::Other}) {
        SCOPED_TRACE(what == Throw::Memory ? "HXException" : "other exception");
        reports.ClearErrors();
        { std::ofstream(pagePath, std::ios::binary) << "page"; }

        Device* device = inverter->factory();
        ASSERT_NE(device, nullptr);
        ASSERT_FALSE(device->outputs.empty());
        auto* packet = new ThrowingPacket(what);
        packet->pagingState = 1;
        packet->pagedOut = true;
        std::snprintf(packet->pageFile, sizeof packet->pageFile, "%s", pageFile);
        device->outputs[0]->slots[ModePreview] = packet;  // the slot's reference

        // The plug-in's GetOutputData marks the packet in use, which pages
        // it in inside the plug-in. (The preview slot: reading a full-build
        // slot marks the packet in use a second time, so it would try twice.)
        if (what == Throw::Memory) {
            EXPECT_EQ(device->GetOutputData(ModePreview), packet);
            ASSERT_EQ(reports.Errors().size(), 1u);
            EXPECT_EQ(reports.Errors()[0], kPageInMessage);
            EXPECT_EQ(packet->reloadFailures, 1);
        } else {
            EXPECT_THROW(device->GetOutputData(ModePreview), std::runtime_error);
            EXPECT_TRUE(reports.Errors().empty());
            EXPECT_EQ(packet->reloadFailures, 0);
        }
        EXPECT_EQ(packet->reads, 1);
        EXPECT_TRUE(packet->pagedOut);
        std::ifstream kept(pagePath, std::ios::binary);
        EXPECT_TRUE(kept.good()) << "the page file must stay";
        kept.close();

        device->outputs[0]->slots[ModePreview] = nullptr;
        HXPacket::Release(packet);
        device->deleter(device);
    }
    std::remove(pagePath.c_str());
    host::runtime::Switches().printPluginErrors = true;
}
