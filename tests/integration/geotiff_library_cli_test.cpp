// libgeotiff is loaded only when the first GeoTIFF is written: when it
// cannot be loaded (through the test switch that loads another file in its
// place), the run fails as when any of its files cannot be written, naming
// the GeoTIFF and the system loader's reason, and replaces none of the
// files an earlier run left.
#include <gtest/gtest.h>

#if !defined(_WIN32) && HX_HAVE_GEOTIFF

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/HostRun.h"

namespace fs = std::filesystem;
using hxtest::FileText;
using hxtest::RunHost;

namespace {

std::string Graph(int resolution) { return hxtest::NoiseToOutputGraph(HX_PLUGIN_PATH, resolution); }

}  // namespace

TEST(GeoTiffLibraryCli, ALibraryThatCannotBeLoadedFailsTheGeoTiffByNameAndReplacesNothing) {
    char pattern[] = "/tmp/hx_geotiff_library_XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    std::ofstream(dir / "old.json") << Graph(8);
    std::ofstream(dir / "new.json") << Graph(16);
    ASSERT_EQ(RunHost(dir, {"run", "old.json", "--out", "pics", "--formats", "geotiff,raw"}).status, 0);
    const std::string tif = FileText(dir / "pics/out-height.tif"), raw = FileText(dir / "pics/out-height.f32");
    struct Case {
        const char* library;
        const char* says;
        const char* reason;  // the system loader's
    } cases[] = {
        {"libhx-not-there.so", "libgeotiff cannot be loaded: ", "libhx-not-there.so: cannot open shared object file"},
        {"libz.so.1", "libgeotiff cannot be used: ", "libz.so.1: undefined symbol: XTIFFOpen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        const hxtest::HostOutcome r = RunHost(dir, {"run", "new.json", "--out", "pics", "--formats", "geotiff,raw"},
                                              {{"HXHOST_TEST_GEOTIFF_LIBRARY", c.library}});
        EXPECT_EQ(r.status, 1);
        const std::string says = "pics/out-height.tif: cannot write the GeoTIFF (" + std::string(c.says);
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(FileText(dir / "pics/out-height.tif"), tif);
        EXPECT_EQ(FileText(dir / "pics/out-height.f32"), raw);
        for (const fs::directory_entry& e : fs::directory_iterator(dir / "pics"))
            EXPECT_EQ(e.path().filename().string().rfind(".hx", 0), std::string::npos) << e.path();
    }
    fs::remove_all(dir);
}

#endif
