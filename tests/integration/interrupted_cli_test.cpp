// A run stopped at any moment while it writes new pictures over older ones
// (through the test switch that ends it between two renames, as a kill
// would): every data file present agrees with its side file, and the next
// run leaves nothing of the stopped one behind.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/HostRun.h"

namespace fs = std::filesystem;
using hxtest::FileText;
using hxtest::RunHost;

namespace {

std::string Graph(int resolution) { return hxtest::NoiseToOutputGraph(HX_PLUGIN_PATH, resolution); }

// The width a PNG's header gives.
long PngWidth(const fs::path& path) {
    const std::string bytes = FileText(path);
    if (bytes.size() < 24) return -1;
    long width = 0;
    for (int i = 16; i < 20; ++i) width = width << 8 | static_cast<unsigned char>(bytes[i]);
    return width;
}

// "" when the pair agrees or a file of it is missing; else what differs.
std::string Disagreement(const fs::path& folder) {
    std::string found;
    for (const char* picture : {"out-height16", "out-relief"}) {
        const fs::path png = folder / (std::string(picture) + ".png"), world = folder / (std::string(picture) + ".pgw");
        if (!fs::exists(png) || !fs::exists(world)) continue;
        const double spacing = std::atof(FileText(world).c_str());
        const long width = PngWidth(png);
        if (width < 2 || std::fabs(spacing * static_cast<double>(width - 1) - 1.0) > 1e-9)
            found += std::string(picture) + ".png is " + std::to_string(width) + " wide, its world file says spacing " +
                     std::to_string(spacing) + "; ";
    }
    const fs::path raw = folder / "out-height.f32", header = folder / "out-height.hdr";
    if (fs::exists(raw) && fs::exists(header)) {
        const std::string text = FileText(header);
        const size_t samples = text.find("samples = "), lines = text.find("lines = ");
        const long w = samples == std::string::npos ? -1 : std::atol(text.c_str() + samples + 10);
        const long h = lines == std::string::npos ? -1 : std::atol(text.c_str() + lines + 8);
        if (static_cast<uintmax_t>(w * h * 4) != fs::file_size(raw))
            found += "out-height.f32 holds " + std::to_string(fs::file_size(raw)) + " bytes, its header says " +
                     std::to_string(w) + " x " + std::to_string(h) + "; ";
    }
    return found;
}

}  // namespace

TEST(InterruptedCli, EveryPictureAgreesWithItsSideFileWhereverTheRunStops) {
    char pattern[] = "/tmp/hx_interrupted_XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    std::ofstream(dir / "old.json") << Graph(8);
    std::ofstream(dir / "new.json") << Graph(16);
    int stops = 0;
    for (int step = 1; step < 40; ++step) {
        SCOPED_TRACE("stopped after rename " + std::to_string(step));
        fs::remove_all(dir / "pics");
        ASSERT_EQ(RunHost(dir, {"run", "old.json", "--out", "pics"}).status, 0);
        const hxtest::HostOutcome r =
            RunHost(dir, {"run", "new.json", "--out", "pics"}, {{"HXHOST_TEST_STOP_AFTER_RENAME", std::to_string(step)}});
        EXPECT_EQ(Disagreement(dir / "pics"), "");
        if (r.status == 0) break;
        ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;
        ++stops;
    }
    // Seven files: an older side file moves out of the way before each of
    // the three data files that have one.
    EXPECT_EQ(stops, 10);
    // The next run removes what the stopped one left, and writes a whole set.
    ASSERT_EQ(RunHost(dir, {"run", "new.json", "--out", "pics"}).status, 0);
    EXPECT_EQ(Disagreement(dir / "pics"), "");
    for (const fs::directory_entry& e : fs::directory_iterator(dir / "pics"))
        EXPECT_EQ(e.path().filename().string().rfind(".hx", 0), std::string::npos) << e.path();
    EXPECT_EQ(PngWidth(dir / "pics/out-relief.png"), 16);
    fs::remove_all(dir);
}

#endif
