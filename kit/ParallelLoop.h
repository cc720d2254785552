// A small parallel loop for device authors: splits the samples (or rows) of
// one plane into blocks and works on several blocks at once.
//
// Threads are used only when asked for. The environment variable HX_THREADS
// gives the number of threads a loop may use, the calling thread included:
//   unset, empty, 1 or anything unreadable   one: the loop runs on the calling
//                                            thread and no thread is started;
//   N > 1                                    N threads (at most 256);
//   0                                        one per core the process may run
//                                            on (its affinity mask).
// It is read at every loop, so a host may change it between calls.
//
// What a loop promises:
// - No thread outlives it: the workers it starts are joined before it returns,
//   also when the body throws (the first exception is then thrown again on
//   the calling thread).
// - The result does not depend on the number of threads, provided the body
//   writes each item from that item's inputs alone (the blocks are the same
//   whatever the count; only who works on them changes).
// - Only the calling thread runs the loop's report function, so it may call
//   host services (progress reports); the body must not call host services,
//   allocate host memory or touch packets other than reading and writing
//   their samples.
// - Small loops (fewer items than two threads' worth of `minPerThread`) run
//   on the calling thread alone, where starting threads would cost more than
//   they save.
#pragma once

#include <cstdint>
#include <type_traits>

namespace hxkit {

// How many threads HX_THREADS asks for now (1 when it asks for none).
int32_t ThreadsAsked();
// The cores of the process's affinity mask (at least 1).
int32_t AffinityCores();

// Sizes for loops that stream through memory doing little per sample (a
// copy, a blend): blocks of 256 KiB of floats, and threads only for planes of
// a few MiB, which take longer to go through than threads take to start.
constexpr int64_t kStreamBlock = int64_t{1} << 16;         // items per block
constexpr int64_t kStreamMinPerThread = int64_t{1} << 18;  // items a thread must have

namespace detail {
// The body of a loop behind a plain function pointer, so that the part that
// starts threads is compiled once.
struct LoopBody {
    void (*call)(void* body, int64_t begin, int64_t end);
    void* body;
};
struct LoopReport {
    void (*call)(void* report, int64_t row);
    void* report;
};
// Runs body over [0, count) in blocks of `block` items on up to `threads`
// threads. With a report, items are rows and report(row) runs on the calling
// thread once per row in rising order, after that row is done.
void RunBlocks(int64_t count, int64_t block, int32_t threads, LoopBody body, const LoopReport* report);
int32_t ThreadsFor(int64_t count, int64_t minPerThread);
}  // namespace detail

// body(begin, end) for consecutive ranges that cover [0, count) once, each at
// most `block` items long. Example, inverting a plane:
//   hxkit::ParallelFor(n, hxkit::kStreamBlock, hxkit::kStreamMinPerThread,
//                      [&](int64_t begin, int64_t end) {
//       for (int64_t i = begin; i < end; ++i) s[i] = 1.0f - s[i];
//   });
template <class Body>
void ParallelFor(int64_t count, int64_t block, int64_t minPerThread, Body&& body) {
    if (count <= 0) return;
    if (block < 1) block = 1;
    const int32_t threads = detail::ThreadsFor(count, minPerThread);
    if (threads <= 1) {
        for (int64_t begin = 0; begin < count; begin += block)
            body(begin, begin + block < count ? begin + block : count);
        return;
    }
    using B = std::remove_reference_t<Body>;
    detail::LoopBody call{[](void* b, int64_t begin, int64_t end) { (*static_cast<B*>(b))(begin, end); },
                          const_cast<void*>(static_cast<const void*>(&body))};
    detail::RunBlocks(count, block, threads, call, nullptr);
}

// Where a row loop makes its progress report when it runs on one thread.
enum class ReportRow { Before, After };

// Rows 0 .. rows - 1 with one progress report per row. body(begin, end) works
// on rows [begin, end); report(row) is called on the calling thread exactly
// once per row, in rising order. On one thread the loop goes row by row and
// reports before or after each row as `when` says; on several threads each
// report follows the completion of its row and of every row before it.
// `samplesPerRow` (the row's width) decides whether threads are worth it.
template <class Body, class Report>
void ParallelRows(int32_t rows, int64_t samplesPerRow, int64_t minPerThread, ReportRow when, Body&& body,
                  Report&& report) {
    if (rows <= 0) return;
    const int64_t perRow = samplesPerRow > 0 ? samplesPerRow : 1;
    const int32_t threads = detail::ThreadsFor(perRow * rows, minPerThread);
    if (threads <= 1) {
        for (int32_t r = 0; r < rows; ++r) {
            if (when == ReportRow::Before) report(r);
            body(int64_t{r}, int64_t{r} + 1);
            if (when == ReportRow::After) report(r);
        }
        return;
    }
    // Blocks of rows of about 64 Ki samples: enough blocks to share out
    // evenly, few enough that claiming them costs nothing.
    int64_t block = (int64_t{1} << 16) / perRow;
    if (block < 1) block = 1;
    using B = std::remove_reference_t<Body>;
    using R = std::remove_reference_t<Report>;
    detail::LoopBody call{[](void* b, int64_t begin, int64_t end) { (*static_cast<B*>(b))(begin, end); },
                          const_cast<void*>(static_cast<const void*>(&body))};
    detail::LoopReport tell{[](void* r, int64_t row) { (*static_cast<R*>(r))(static_cast<int32_t>(row)); },
                            const_cast<void*>(static_cast<const void*>(&report))};
    detail::RunBlocks(rows, block, threads, call, &tell);
}

}  // namespace hxkit
