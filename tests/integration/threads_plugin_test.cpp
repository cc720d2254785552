// The loaded plug-in on several threads (HX_THREADS): the masked noise graph
// (noise, rings, inverter under the mask) gives the same bits on 1, 2, 3, 7
// and 16 threads; every progress report comes from the calling thread, once
// per row in rising order; and no thread is left once a build returns, also
// when the library is loaded, used and unloaded many times.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/runtime/HostBuildContext.h"
#include "host/graph/Graph.h"
#include "host/graph/GraphRun.h"
#include "host/runtime/PluginLibrary.h"
#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "tests/support/Threads.h"
#include "tests/support/BuiltPlugin.h"

namespace {

using hxtest::ProcessThreads;
using hxtest::ProcessThreadsSettled;
using hxtest::ScopedThreads;

// What one build leaves behind for the tests to check. The samples are copied here because the
// graph is local to BuildMaskedNoise. The device pointers are only map keys that tell one reporter
// from another, and are not to be followed once that function has returned.
struct BuildRecord {
    std::vector<uint32_t> bits;  // the inverter's result
    std::map<const Device*, std::vector<int32_t>> rows;  // reported rows per device
    std::map<const Device*, int32_t> totals;
    bool otherThread = false;
    int threadsBefore = 0, threadsAfter = 0;
};

// Builds the masked noise graph of the loaded library at width x height.
BuildRecord BuildMaskedNoise(const host::runtime::PluginLibrary& library, int32_t width, int32_t height) {
    BuildRecord run;
    host::graph::Graph graph;
    const host::graph::NodeId noise = graph.Add(*library.FindByTag("EXSG"));
    const host::graph::NodeId rings = graph.Add(*library.FindByTag("EXSW"));
    const host::graph::NodeId invert = graph.Add(*library.FindByTag("EXIV"));
    EXPECT_TRUE(graph.Connect(noise, 0, invert));
    EXPECT_TRUE(graph.Connect(rings, 0, invert, host::graph::MaskInput()));
    graph.Get(noise)->parameters.Get(0)->value.f = 1.0f;  // Roughness

    host::runtime::HostBuildContext context;
    context.mode = ModeFull;
    context.width = width;
    context.height = height;
    context.extentX = context.extentY = 10.0f;
    const std::thread::id caller = std::this_thread::get_id();
    // The callback appends to run without a lock, which holds only while reports come from the
    // calling thread, the very rule that otherThread records. The flag is or-ed, so one report
    // from elsewhere stays visible after later good ones.
    context.SetProgress([&](Device* device, int done, int total) {
        run.otherThread |= std::this_thread::get_id() != caller;
        run.rows[device].push_back(done);
        run.totals[device] = total;
    });
    // Counted just before the build, so threads the process already has are not held against it.
    run.threadsBefore = ProcessThreads();
    host::graph::GraphRun build(graph, context);
    EXPECT_TRUE(build.Build(invert));
    for (const host::graph::RunStep& step : build.Steps()) EXPECT_EQ(step.result, 1);
    // Counted while the graph and the library are still alive: a thread that only unloading would
    // end still shows here.
    run.threadsAfter = ProcessThreadsSettled(run.threadsBefore);
    HXPacket* result = graph.Get(invert)->GetOutputData(ModeFull);
    EXPECT_NE(result, nullptr);
    // EXPECT_NE does not leave the function, so a null result has to be skipped by hand. The
    // record then keeps an empty bits vector.
    if (result) {
        const HeightfieldPayload* field = result->Heightfield();
        run.bits.resize(static_cast<size_t>(field->width) * static_cast<size_t>(field->height));
        // Samples are kept as 32-bit words so that the tests compare bits, not values: as floats,
        // 0.0 and -0.0 would count as equal and a NaN would differ from itself.
        std::memcpy(run.bits.data(), field->samples, run.bits.size() * 4);
    }
    return run;
}

// Loads the plug-in anew for each test. A failed assertion in SetUp keeps the test body from
// running, so the body can use library without a check.
class ThreadsPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        library = hxtest::LoadBuiltPlugin();
        ASSERT_TRUE(library);
    }
    std::unique_ptr<host::runtime::PluginLibrary> library;
};

TEST_F(ThreadsPlugin, SameBitsAndReportsOnAnyNumberOfThreads) {
    const int32_t width = 1031, height = 777;  // large enough for every kernel to use threads
    std::vector<uint32_t> serial;
    // One thread has to come first: its result fills serial, which the other counts are compared
    // with.
    for (int threads : {1, 2, 3, 7, 16}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        ScopedThreads asked(threads);
        const BuildRecord run = BuildMaskedNoise(*library, width, height);
        EXPECT_LE(run.threadsAfter, run.threadsBefore) << "a thread outlived the build";
        EXPECT_FALSE(run.otherThread) << "a progress report came from a worker thread";
        ASSERT_EQ(run.rows.size(), 2u) << "the noise and the rings report";
        for (const auto& device : run.rows) {
            EXPECT_EQ(run.totals.at(device.first), height);
            ASSERT_EQ(device.second.size(), static_cast<size_t>(height));
            // With exactly 777 reports, the r-th being row r, no row is skipped, repeated or out
            // of order: the first report is 0 and the last 776.
            for (int32_t r = 0; r < height; ++r) ASSERT_EQ(device.second[static_cast<size_t>(r)], r);
        }
        if (threads == 1) {
            serial = run.bits;
        } else {
            EXPECT_TRUE(run.bits == serial) << "the result differs from the one-thread result";
        }
    }
    // Two empty results would also compare equal, so the size shows that samples were really
    // compared: 1031 * 777 = 801087.
    ASSERT_EQ(serial.size(), static_cast<size_t>(width) * height);
}

TEST(ThreadsPluginReload, LoadBuildUnloadLeavesNoThread) {
    ScopedThreads asked(16);
    // Taken once, before the first load, so a thread left by one round still counts in later
    // rounds instead of becoming part of a new baseline.
    const int before = ProcessThreads();
    std::vector<uint32_t> first;
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::unique_ptr<host::runtime::PluginLibrary> library = hxtest::LoadBuiltPlugin();
        ASSERT_TRUE(library);
        const BuildRecord run = BuildMaskedNoise(*library, 640, 480);
        if (round == 0) first = run.bits;
        EXPECT_TRUE(run.bits == first);
        // Unloads before counting, so the check covers the whole life of the library. The record
        // stays usable, as its bits are a copy.
        library.reset();
        ASSERT_LE(ProcessThreadsSettled(before), before) << "a thread outlived its library";
    }
}

}  // namespace
