// The kit's parallel loop: every item once whatever the thread count, no
// thread without HX_THREADS or for small loops, reports on the calling thread
// in rising order, exceptions carried back, and no thread left behind; and
// the kit's and the host's whole-plane operations give the same bits on any
// number of threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/runtime/HostServices.h"
#include "kit/Services.h"
#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "kit/ParallelLoop.h"
#include "contract/GlobalAccess.h"
#include "tests/support/Threads.h"

namespace {

using hxtest::ProcessThreads;
using hxtest::ProcessThreadsSettled;
using hxtest::ScopedThreads;

// The leading 1 has to stay first: the plane test below takes the result at index 0 as its
// single-threaded reference and compares the others with it.
const int kThreadCounts[] = {1, 2, 3, 7, 16};

// Who ran a loop's bodies.
struct Workers {
    // Guards ids while bodies on several threads insert at once. The tests read ids without it
    // only after the loop has returned.
    std::mutex lock;
    std::set<std::thread::id> ids;
    void Note() {
        std::lock_guard<std::mutex> hold(lock);
        ids.insert(std::this_thread::get_id());
    }
    // Takes the lock because a body polls this while other threads may still be inserting.
    size_t Count() {
        std::lock_guard<std::mutex> hold(lock);
        return ids.size();
    }
};

TEST(ParallelLoop, ThreadsAskedReadsTheVariable) {
    struct Case {
        const char* value;
        int32_t threads;
    };
    // Unset, empty, negative and partly numeric text ("3x") all fall back to 1 thread, and a
    // number above 256 is cut to 256.
    const Case cases[] = {{nullptr, 1}, {"", 1},     {"1", 1},   {"4", 4},        {"16", 16},
                          {"abc", 1},   {"-2", 1},   {"3x", 1},  {"100000", 256}, {"256", 256}};
    for (const Case& c : cases) {
        ScopedThreads threads(c.value);
        EXPECT_EQ(hxkit::ThreadsAsked(), c.threads) << (c.value ? c.value : "(unset)");
    }
    // Zero is no literal count: it asks for as many threads as the process has cores to run on,
    // which must be at least one.
    ScopedThreads all("0");
    EXPECT_EQ(hxkit::ThreadsAsked(), hxkit::AffinityCores());
    EXPECT_GE(hxkit::AffinityCores(), 1);
}

TEST(ParallelLoop, EveryItemOnceInBlocksOfTheGivenSize) {
    for (int threads : kThreadCounts) {
        ScopedThreads asked(threads);
        // With blocks of 777, the first three counts fit in a single block (776 just short of one,
        // 777 exactly one). 100003 makes 128 full blocks and a last one of 547.
        for (int64_t count : {int64_t{1}, int64_t{776}, int64_t{777}, int64_t{100003}}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " items");
            // The counters are atomic so that an item wrongly handed to two threads at once would
            // still be counted as 2.
            std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
            std::atomic<bool> badRange{false};
            Workers workers;
            const int before = ProcessThreads();
            // Only the largest count has a second block for another thread to take. Waiting in the
            // smaller ones would just use up the deadline.
            const bool waitForAWorker = threads > 1 && count == 100003;
            // One deadline is shared by all blocks of the loop, so a second thread that never
            // comes costs about five seconds in total, not five per block.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            hxkit::ParallelFor(count, 777, 100, [&](int64_t begin, int64_t end) {
                // Each block waits (a while at most) until a second thread
                // has joined in: a slow thread start must not let the caller
                // take every block alone.
                workers.Note();
                while (waitForAWorker && workers.Count() < 2 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                // Each block must start on a multiple of 777. Its length is only bounded from
                // above, because the last block may be short.
                if (begin % 777 != 0 || end - begin > 777 || end > count) badRange = true;
                for (int64_t i = begin; i < end; ++i) ++seen[static_cast<size_t>(i)];
            });
            EXPECT_LE(ProcessThreadsSettled(before), before) << "a worker outlived the loop";
            EXPECT_FALSE(badRange);
            for (int64_t i = 0; i < count; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], 1) << i;
            if (threads > 1 && count == 100003) {
                EXPECT_GT(workers.ids.size(), 1u) << "no thread was used";
            }
        }
    }
}

TEST(ParallelLoop, StaysOnTheCallingThreadUnlessAskedAndWorthIt) {
    struct Case {
        const char* threads;
        int64_t count;
        int64_t minPerThread;
    };
    // The first three cases have ample items and a minimum of 1 per thread, so only the variable
    // can hold them to one thread. The last asks for 16 threads, but 1999 items at 1000 each fill
    // only one share.
    const Case cases[] = {
        {nullptr, 1 << 20, 1}, {"1", 1 << 20, 1}, {"junk", 1 << 20, 1},
        {"16", 1999, 1000},  // fewer items than two threads' worth
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threads ? c.threads : "(unset)");
        ScopedThreads asked(c.threads);
        const int before = ProcessThreads();
        Workers workers;
        int threadsInside = 0;
        // The threads are counted in the last block, while the loop still
        // runs (a count takes milliseconds under Wine, and there are hundreds
        // of blocks).
        hxkit::ParallelFor(c.count, 1 << 12, c.minPerThread, [&](int64_t, int64_t end) {
            workers.Note();
            if (end == c.count) threadsInside = ProcessThreads();
        });
        // This must stop the test on failure, since the next line dereferences the first id and an
        // empty set has none.
        ASSERT_EQ(workers.ids.size(), 1u);
        EXPECT_EQ(*workers.ids.begin(), std::this_thread::get_id());
        EXPECT_LE(threadsInside, before) << "a thread was started";
    }
}

TEST(ParallelLoop, RowsReportOnTheCallingThreadOncePerRowInRisingOrder) {
    const int32_t rows = 700;
    for (int threads : kThreadCounts) {
        for (hxkit::ReportRow when : {hxkit::ReportRow::Before, hxkit::ReportRow::After}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            ScopedThreads asked(threads);
            // Atomic because the rows are marked by whichever thread runs them and read by the
            // reports on the calling thread.
            std::vector<std::atomic<bool>> done(rows);
            std::vector<int32_t> reported;
            bool wrongThread = false, notDone = false, doneTooEarly = false;
            const std::thread::id caller = std::this_thread::get_id();
            hxkit::ParallelRows(
                rows, 1000, 1000, when,
                [&](int64_t begin, int64_t end) {
                    for (int64_t r = begin; r < end; ++r) done[static_cast<size_t>(r)] = true;
                },
                [&](int32_t row) {
                    wrongThread |= std::this_thread::get_id() != caller;
                    const bool rowDone = done[static_cast<size_t>(row)];
                    // Only a single thread with Before reports a row ahead of its work, so its
                    // flag must still be unset. With more threads even a Before report comes once
                    // the row, and all rows above it, are done.
                    if (threads == 1 && when == hxkit::ReportRow::Before) {
                        doneTooEarly |= rowDone;
                    } else {
                        // Every row up to this one is finished.
                        for (int32_t r = 0; r <= row; ++r) notDone |= !done[static_cast<size_t>(r)];
                    }
                    reported.push_back(row);
                });
            EXPECT_FALSE(wrongThread);
            EXPECT_FALSE(notDone);
            EXPECT_FALSE(doneTooEarly) << "on one thread a Before report comes before its row";
            ASSERT_EQ(reported.size(), static_cast<size_t>(rows));
            for (int32_t r = 0; r < rows; ++r) ASSERT_EQ(reported[static_cast<size_t>(r)], r);
        }
    }
}

TEST(ParallelLoop, AnExceptionReachesTheCallerAfterEveryWorkerIsJoined) {
    ScopedThreads asked(7);
    const int before = ProcessThreads();
    // The first, a middle and the last of the 100 rows, so the throw comes from either end of the
    // range as well as from within.
    for (int64_t failing : {int64_t{0}, int64_t{50}, int64_t{99}}) {
        std::atomic<int> reports{0};
        EXPECT_THROW(hxkit::ParallelRows(
                         100, 1000, 1000, hxkit::ReportRow::After,
                         [&](int64_t begin, int64_t end) {
                             if (begin <= failing && failing < end) throw std::runtime_error("row");
                         },
                         [&](int32_t) { ++reports; }),
                     std::runtime_error);
        EXPECT_LE(ProcessThreadsSettled(before), before);
        // Reports come in rising row order, so their number bounds the highest row reported:
        // failing at 0 allows none, failing at 50 allows rows 0 to 49 at most.
        EXPECT_LE(reports, failing) << "a row at or after the failing one was reported";
    }
}

// ---- the kit's and host's whole-plane operations ----------------------------

class PlaneOperations : public ::testing::Test {
protected:
    void SetUp() override { hxkit::gServices = host::runtime::HostServices::Instance().Table(); }

    // A 1024 x 600 plane of values from -1 to 2, with a NaN and infinities.
    static HXPacket* Plane(uint32_t seed) {
        // The caller owns the returned packet and must release it.
        HXPacket* packet = hxkit::gServices->CreatePacket(PacketHeightfield);
        packet->SetGeometry(HeightfieldGeometry{1024, 600, 1.0f, 1.0f, 0, 0});
        float* s = packet->Heightfield()->samples;
        // The same seed gives the same plane on every call, which lets runs with different thread
        // counts be compared.
        uint32_t state = seed;
        for (int64_t i = 0; i < 1024 * 600; ++i) {
            state = state * 1664525u + 1013904223u;
            // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^24 gives 0 up
            // to just below 1, then scaled to -1 up to just below 2: a shifted state of 8388608
            // becomes 0.5, then 0.5 * 3 - 1 = 0.5.
            s[i] = static_cast<float>(state >> 8) / 16777216.0f * 3.0f - 1.0f;
        }
        s[17] = NAN;
        s[5000] = INFINITY;
        s[600000] = -INFINITY;
        return packet;
    }
    // Compares as raw bits because a NaN is unequal to itself as a float, while 0.0f and -0.0f
    // would pass as equal.
    static std::vector<uint32_t> Bits(HXPacket* packet) {
        HeightfieldPayload* field = packet->Heightfield();
        std::vector<uint32_t> bits(static_cast<size_t>(field->width) * static_cast<size_t>(field->height));
        std::memcpy(bits.data(), field->samples, bits.size() * 4);
        return bits;
    }
};

TEST_F(PlaneOperations, SameBitsOnAnyNumberOfThreads) {
    struct Result {
        std::vector<uint32_t> clamped, blended, cleared;
    };
    std::vector<Result> results;
    for (int threads : kThreadCounts) {
        ScopedThreads asked(threads);
        Result result;
        // The operations change this plane in place, so each thread count starts from newly made
        // planes.
        HXPacket* a = Plane(1);
        a->ClampToUnit();
        result.clamped = Bits(a);
        HXPacket* b = Plane(2);
        HXPacket* mask = Plane(3);
        Device::BlendWithMask(a, b, mask);
        // The blend starts from the clamped plane, and its bits have to be copied before Clear
        // overwrites them.
        result.blended = Bits(a);
        a->Clear();
        result.cleared = Bits(a);
        for (HXPacket* p : {a, b, mask}) HXPacket::Release(p);
        results.push_back(std::move(result));
    }
    for (size_t i = 1; i < results.size(); ++i) {
        SCOPED_TRACE(testing::Message() << kThreadCounts[i] << " threads");
        EXPECT_TRUE(results[i].clamped == results[0].clamped);
        EXPECT_TRUE(results[i].blended == results[0].blended);
        EXPECT_TRUE(results[i].cleared == results[0].cleared);
    }
    // Equal results alone would not show that the plane was cleared. Every sample must be positive
    // zero, including those that held the NaN and the infinities.
    EXPECT_EQ(results[0].cleared, std::vector<uint32_t>(results[0].cleared.size(), 0u));
}

}  // namespace
