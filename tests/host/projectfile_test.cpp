// The host's project file: it reads back what it wrote, and damaged files
// are refused with a message instead of being half-read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "devices/Inverter.h"
#include "host/graph/ProjectFile.h"
#include "host/runtime/DeviceIds.h"
#include "host/runtime/HostServices.h"
#include "kit/DeviceType.h"

using host::graph::ParseProject;
using host::graph::ProjectData;

namespace {

ProjectData Sample() {
    ProjectData p;
    p.graphJson = R"({"devices":[]})";
    // The byte strings contain zeros, so each is built with its length, 12 and 13; from the bare
    // literal std::string would stop at the first zero, after 10 and 5 bytes.
    p.devices.push_back({"noise", std::string("EXSG\x01SPRK\x09\0\0", 12), "DSES"});
    p.devices.push_back({"out", "", std::string("OSES\x01\0\0\0\0OUTN", 13)});
    return p;
}

// Goes through a real file and returns its content, so that the tests can damage the bytes in
// memory. The write is checked with EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::string Bytes(const ProjectData& p) {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string path =
        (std::filesystem::temp_directory_path() / ("hx_project_" + std::to_string(stamp) + ".hxp")).string();
    std::string error;
    EXPECT_TRUE(host::graph::WriteProject(path, p, error)) << error;
    std::string bytes;
    {
        // Binary mode keeps line-end bytes as they are. The inner scope closes the stream before
        // the remove below, which Windows refuses for an open file.
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::remove(path);
    return bytes;
}

}  // namespace

TEST(ProjectFile, ReadsBackWhatItWrote) {
    ProjectData written = Sample();
    std::string bytes = Bytes(written);
    ProjectData read;
    std::string error;
    ASSERT_TRUE(ParseProject(bytes, "p.hxp", read, error)) << error;
    EXPECT_EQ(read.graphJson, written.graphJson);
    ASSERT_EQ(read.devices.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(read.devices[i].name, written.devices[i].name);
        EXPECT_EQ(read.devices[i].settings, written.devices[i].settings);
        EXPECT_EQ(read.devices[i].outputs, written.devices[i].outputs);
    }
}

TEST(ProjectFile, RefusesDamagedFiles) {
    const std::string good = Bytes(Sample());
    // Every shorter prefix is refused (never half-read), naming the file.
    for (size_t n = 0; n < good.size(); ++n) {
        ProjectData read;
        // A value the parser would overwrite: finding it afterwards shows that a refusal leaves
        // the caller's data alone.
        read.graphJson = "untouched";
        std::string error;
        EXPECT_FALSE(ParseProject(good.substr(0, n), "p.hxp", read, error)) << n;
        // Searching backwards from position 0 can only match at the very start, so this checks a
        // prefix.
        EXPECT_EQ(error.rfind("p.hxp: ", 0), 0u) << error;
        EXPECT_EQ(read.graphJson, "untouched");
    }
    // The cases rely on the mark filling bytes 0 to 3 and the version byte 4. A changed version
    // must be reported as such although the bytes no longer fit their checksum, so the version is
    // judged first. The last case keeps the length and replaces bytes 5 to 8; the checksum has to
    // catch it before those bytes are acted on.
    struct Case {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"{\"devices\": []}", "is a graph file (JSON), not a project file: hxhost run builds it"},
        {std::string("HXPF\x07", 5) + good.substr(5), "format version 7 is not known"},
        {std::string("HXPF\x01", 5) + good.substr(5), "version 1 was saved before projects carried a checksum"},
        {good + "x", "checksum does not match"},
        {good.substr(0, 5) + std::string("\xff\xff\xff\x7f", 4) + good.substr(9), "checksum does not match"},
    };
    for (const Case& c : cases) {
        ProjectData read;
        std::string error;
        EXPECT_FALSE(ParseProject(c.bytes, "p.hxp", read, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    std::string error;
    ProjectData read;
    EXPECT_FALSE(host::graph::ReadProject("/no/such/file.hxp", read, error));
    EXPECT_NE(error.find("/no/such/file.hxp: cannot open"), std::string::npos) << error;
}

// Every single-byte change anywhere (mark, version, content, checksum) is
// refused before anything is read from the file.
TEST(ProjectFile, RefusesEverySingleByteFlip) {
    const std::string good = Bytes(Sample());
    uint32_t seed = 12345;
    for (size_t at = 0; at < good.size(); ++at)
        for (int round = 0; round < 4; ++round) {
            seed = seed * 1664525u + 1013904223u;
            // The flip lies in 1 .. 255, never 0, so the exclusive-or below always changes the
            // byte. The first step gives seed 87628868, whose top byte is 5, so flip is 6 and the
            // leading 'H' becomes 'N'. The fixed seed repeats the same flips on each run.
            const unsigned char flip = static_cast<unsigned char>(1 + (seed >> 24) % 255);
            std::string bad = good;
            bad[at] = static_cast<char>(static_cast<unsigned char>(bad[at]) ^ flip);
            ProjectData read;
            read.graphJson = "untouched";
            std::string error;
            EXPECT_FALSE(ParseProject(bad, "p.hxp", read, error)) << at << " ^ " << int(flip);
            EXPECT_EQ(read.graphJson, "untouched");
        }
}

// A restored device keeps the identifier it was saved with; the host must not
// hand that identifier to a device it creates afterwards.
TEST(ProjectFile, RestoredIdentifiersAreNotHandedOutAgain) {
    host::runtime::HostServices& services = host::runtime::HostServices::Instance();
    Device* saved = hxkit::Create<Inverter>();
    // Set before the capture so that the saved form carries it, and far above the last identifier
    // given out, so that a counter which ignored the restore would still be below it.
    saved->deviceId = host::runtime::DeviceIds::Instance().Last() + 1000;
    host::graph::SavedDevice form;
    std::string error;
    ASSERT_TRUE(host::graph::CaptureDevice(saved, form, error)) << error;

    Device* restored = hxkit::Create<Inverter>();
    ASSERT_TRUE(host::graph::RestoreDevice(restored, form, error)) << error;
    EXPECT_EQ(restored->deviceId, saved->deviceId);
    EXPECT_GT(services.Table()->NewDeviceId(), saved->deviceId);
    hxkit::DeleteDevice(restored);
    hxkit::DeleteDevice(saved);
}
