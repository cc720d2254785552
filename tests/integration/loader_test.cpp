// Loading the built plug-in file as the host application does, the host's
// refusals of files that are not plug-ins, and the catalogue's answers
// through the loaded library.
#include <gtest/gtest.h>


#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "contract/Device.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/PluginLibrary.h"
#include "host/runtime/SampleBlocks.h"
#include "host/runtime/TestSwitches.h"
#include "tests/support/BuiltPlugin.h"
#include "tests/support/Files.h"

namespace {

// One row per device of the catalogue. Rows are matched to the plug-in's entries by position, so
// their order is part of what is expected.
struct Expected {
    const char* tag;
    const char* name;
    int32_t kind;
};

// The tests index this table with the plug-in's own entry number, from 0 to 3. A device added to
// the plug-in needs a row here at its position, and the literal 4s in the tests below, as well as
// the refused indices 4 and 5, have to move with it.
const Expected kCatalogue[] = {
    {"EXIV", "Inverter", 4},
    {"EXSG", "Simple Noise Generator", 1},
    {"EXSO", "Simple Output", 2},
    {"EXSW", "Simple World Effect", 1},
};

// Loads the plug-in once for the whole suite and shares it between the tests, so no test may
// delete the library or leave it changed for the next one.
class LoadedPlugin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The raw static pointer takes over ownership here, and TearDownTestSuite gives it back
        // with delete.
        library_ = hxtest::LoadBuiltPlugin().release();
        ASSERT_NE(library_, nullptr);
    }
    static void TearDownTestSuite() {
        delete library_;
        library_ = nullptr;
    }
    // A failed assertion in SetUpTestSuite does not by itself keep the test bodies from running. A
    // fatal failure here does, so no body dereferences a null library.
    void SetUp() override { ASSERT_NE(library_, nullptr); }
    static host::runtime::PluginLibrary* library_;
};
host::runtime::PluginLibrary* LoadedPlugin::library_ = nullptr;

TEST_F(LoadedPlugin, ReadsVersionAndCatalogue) {
    EXPECT_EQ(library_->HeaderVersion(), 4);
    const auto& catalogue = library_->Catalogue();
    // Fatal on purpose: with a fifth entry the loop would read past the end of kCatalogue.
    ASSERT_EQ(catalogue.size(), 4u);
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const DeviceDescriptor& d = catalogue[i];
        SCOPED_TRACE(kCatalogue[i].name);
        EXPECT_STREQ(d.tag, kCatalogue[i].tag);
        EXPECT_EQ(d.tag[4], '\0');
        EXPECT_STREQ(d.name, kCatalogue[i].name);
        EXPECT_EQ(d.kind, kCatalogue[i].kind);
        EXPECT_EQ(d.spareText[0], '\0');
        EXPECT_NE(d.factory, nullptr);
        EXPECT_NE(d.deleter, nullptr);
    }
}

TEST_F(LoadedPlugin, FactoriesMakeDevicesOfTheirEntryAndTheDeleterFreesThem) {
    for (const DeviceDescriptor& d : library_->Catalogue()) {
        SCOPED_TRACE(d.name);
        // Only the difference across one device's life is compared, so blocks that were live
        // beforehand do not disturb the result. The count is taken before the factory runs, so
        // whatever the factory allocates must be returned by the deleter.
        const int64_t blocksBefore = host::runtime::SampleBlocks::Instance().LiveBlocks();
        Device* device = d.factory();
        ASSERT_NE(device, nullptr);
        EXPECT_STREQ(device->tag, d.tag);
        EXPECT_STREQ(device->GetName(), d.name);
        EXPECT_EQ(device->GetKind(), d.kind);
        // A device carries the two functions of its own entry, so code that holds only the device
        // can still free it through the matching deleter.
        EXPECT_EQ(device->factory, d.factory);
        EXPECT_EQ(device->deleter, d.deleter);
        d.deleter(device);
        EXPECT_EQ(host::runtime::SampleBlocks::Instance().LiveBlocks(), blocksBefore)
            << "host blocks leaked by a device's life";
    }
    // An empty catalogue would pass the loop above without a single check, and taking element 0 of
    // it would be undefined.
    ASSERT_FALSE(library_->Catalogue().empty());
    library_->Catalogue()[0].deleter(nullptr);  // does nothing
}

TEST_F(LoadedPlugin, GetDevPluginRefusesBadArgumentsWithoutTouchingTheDescriptor) {
    GetDevPluginFn get = library_->GetDevPlugin();
    // The bounds on both sides, -1 and 4 for valid indices 0 to 3, then one further out and the
    // two extremes of the type.
    for (int32_t index : {-1, 4, 5, INT_MIN, INT_MAX}) {
        DeviceDescriptor d;
        // A recognisable fill rather than zeros, so that a refusal which clears the descriptor is
        // noticed too.
        std::memset(&d, 0xA5, sizeof d);
        DeviceDescriptor before = d;
        EXPECT_FALSE(get(index, &d)) << index;
        EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0) << "descriptor changed for index " << index;
    }

    // A null descriptor: false, and no device is made (making one would
    // allocate through the host for the generator).
    int64_t allocations = 0;
    // The observer captures a local by reference, so it must be taken out again before this test
    // returns. The loop uses EXPECT and not ASSERT for that reason: a fatal failure would return
    // early and leave a dangling callback in the shared switches.
    host::runtime::Switches().allocationObserver = [&](uint32_t) { ++allocations; };
    for (int32_t index = 0; index < 4; ++index) EXPECT_FALSE(get(index, nullptr)) << index;
    host::runtime::Switches().allocationObserver = nullptr;
    EXPECT_EQ(allocations, 0);
}

TEST_F(LoadedPlugin, GetDevPluginFillsTheWholeDescriptorAndKeepsNoState) {
    GetDevPluginFn get = library_->GetDevPlugin();
    for (std::size_t i = 0; i < library_->Catalogue().size(); ++i) {
        DeviceDescriptor first, second;
        // The two fills are bitwise opposites, 10100101 and 01011010. A byte that GetDevPlugin
        // leaves alone therefore differs between the two descriptors, and the memcmp below finds
        // it, even where no field is checked by name.
        std::memset(&first, 0xA5, sizeof first);
        std::memset(&second, 0x5A, sizeof second);
        ASSERT_TRUE(get(static_cast<int32_t>(i), &first));
        ASSERT_TRUE(get(static_cast<int32_t>(i), &second));
        // Nothing of what the caller had survives, and two calls agree.
        EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0) << kCatalogue[i].name;
        // The tag field: four letters, then zeros up to the factory.
        EXPECT_EQ(std::memcmp(first.tag, kCatalogue[i].tag, 4), 0);
        // Compared as raw bytes because a string comparison stops at the first zero, at offset 4,
        // and would miss leftovers in bytes 5 to 7.
        EXPECT_EQ(std::memcmp(first.tag + 4, "\0\0\0\0", 4), 0) << kCatalogue[i].name;
        EXPECT_EQ(first.spareInt, 0);
        EXPECT_EQ(first.sparePointer, nullptr);
    }
}

TEST_F(LoadedPlugin, HandsOverAServicesTableWithAWritablePagingFolder) {
    GlobalAccess* table = host::runtime::HostServices::Instance().Table();
    std::string folder = table->pagingFolder;
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_NE(table->AllocMemory, nullptr);
    EXPECT_NE(table->FreeMemory, nullptr);
    EXPECT_NE(table->NewDeviceId, nullptr);
    EXPECT_NE(table->DeviceChanged, nullptr);
    EXPECT_NE(table->ReportError, nullptr);
    // The folder is made by the first page-out that needs it, where it can
    // be made. The kit appends a file name to the folder with nothing in
    // between.
    std::error_code failed;
    // The return value is false when the folder already exists, which is no failure here, so only
    // the error code is judged.
    std::filesystem::create_directories(folder, failed);
    EXPECT_FALSE(failed) << folder << ": " << failed.message();
    std::string probe = folder + "probe.page";
    {
        std::ofstream out(probe, std::ios::binary);
        out << "x";
        EXPECT_TRUE(out.good()) << probe;
    }
    EXPECT_EQ(std::remove(probe.c_str()), 0);
}

// Files the host must refuse with a message that says what is wrong.
TEST(PluginLoading, RefusesFilesThatAreNotPlugins) {
    hxtest::ScratchFolder scratch("hx-not-a-plugin-");
    const std::string textPath = (std::filesystem::path(scratch.Path()) / "text").string();
    {
        std::ofstream text(textPath, std::ios::binary);
        text << "this is not a library\n";
        ASSERT_TRUE(text.good()) << textPath;
    }

    struct Case {
        std::string path;
        const char* message;
    };
    // The reasons run from no name at all, through a path that is missing or of the wrong kind, to
    // files refused for what they export or for their version: 3, where the built plug-in reports
    // 4.
    const Case cases[] = {
        {"", "no plug-in file"},
        {"/nonexistent/Demo Nodes64.so", "no such file"},
        {"/tmp", "is a folder, not a plug-in file"},
        {textPath, "is not a loadable library"},
        {HX_FAKE_PARTIAL_PATH, "does not export GetDevPlugin"},
        {HX_FAKE_VERSION_PATH, "interface version 3"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so a message left by an earlier refusal cannot satisfy a later one.
        std::string error;
        std::unique_ptr<host::runtime::PluginLibrary> library = host::runtime::PluginLibrary::Load(c.path, error);
        EXPECT_EQ(library, nullptr) << c.path;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.path << ": " << error;
        // An empty path is found in any text, so looking for it would prove nothing.
        if (!c.path.empty()) {
            EXPECT_NE(error.find(c.path), std::string::npos) << "error names the file: " << error;
        }
    }
}

}  // namespace
