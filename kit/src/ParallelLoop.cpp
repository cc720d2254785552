// The part of the parallel loop that starts, feeds and joins the threads.
#include "kit/ParallelLoop.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace hxkit {

namespace {

constexpr int32_t kMostThreads = 256;

// What the workers of one loop share. Blocks are handed out in rising order
// by one counter; with reports, each block says when it is done.
struct Shared {
    int64_t count;
    int64_t block;
    int64_t blocks;
    detail::LoopBody body;
    std::atomic<int64_t> next{0};
    std::vector<std::atomic<bool>> done;
    std::atomic<bool> failed{false};
    std::exception_ptr error;  // written by the first body that throws, read after the join

    // Works on blocks until none is left (or a body has thrown).
    void Work() {
        for (;;) {
            const int64_t b = next.fetch_add(1, std::memory_order_relaxed);
            if (b >= blocks) return;
            RunBlock(b);
        }
    }
    void RunBlock(int64_t b) {
        const int64_t begin = b * block;
        const int64_t end = begin + block < count ? begin + block : count;
        try {
            body.call(body.body, begin, end);
        } catch (...) {
            if (!failed.exchange(true, std::memory_order_acq_rel)) error = std::current_exception();
            next.store(blocks, std::memory_order_relaxed);  // the others stop at their next block
        }
        if (!done.empty()) done[static_cast<size_t>(b)].store(true, std::memory_order_release);
    }
};

// Joins the workers however the calling thread leaves the loop.
class Workers {
public:
    explicit Workers(Shared& shared) : shared_(shared) {}
    ~Workers() {
        shared_.next.store(shared_.blocks, std::memory_order_relaxed);
        for (std::thread& worker : threads_) worker.join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Starts up to `count` workers; fewer when the system refuses more.
    void Start(int32_t count) {
        threads_.reserve(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            try {
                threads_.emplace_back([this] { shared_.Work(); });
            } catch (...) {
                return;  // the calling thread and the workers started share the blocks
            }
        }
    }
    void JoinAll() {
        for (std::thread& worker : threads_) worker.join();
        threads_.clear();
    }

private:
    Shared& shared_;
    std::vector<std::thread> threads_;
};

}  // namespace

int32_t AffinityCores() {
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int32_t cores = 0;
        for (; process != 0; process &= process - 1) ++cores;
        return cores;
    }
#elif defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int cores = CPU_COUNT(&set);
        if (cores > 0) return cores;
    }
#endif
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int32_t>(cores) : 1;
}

int32_t ThreadsAsked() {
    const char* text = std::getenv("HX_THREADS");
    if (!text || *text == '\0') return 1;
    int64_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return 1;
        value = value * 10 + (*c - '0');
        if (value > kMostThreads) value = kMostThreads + 1;
    }
    if (value == 0) value = AffinityCores();
    return value > kMostThreads ? kMostThreads : static_cast<int32_t>(value);
}

namespace detail {

int32_t ThreadsFor(int64_t count, int64_t minPerThread) {
    const int32_t asked = ThreadsAsked();
    if (asked <= 1) return 1;
    if (minPerThread < 1) minPerThread = 1;
    const int64_t worth = count / minPerThread;
    if (worth < 2) return 1;
    return worth < asked ? static_cast<int32_t>(worth) : asked;
}

void RunBlocks(int64_t count, int64_t block, int32_t threads, LoopBody body, const LoopReport* report) {
    Shared shared;
    shared.count = count;
    shared.block = block;
    shared.blocks = (count + block - 1) / block;
    shared.body = body;
    if (report) shared.done = std::vector<std::atomic<bool>>(static_cast<size_t>(shared.blocks));
    if (threads > shared.blocks) threads = static_cast<int32_t>(shared.blocks);

    int64_t reported = 0;  // blocks whose rows have all been reported
    auto reportDone = [&](bool all) {
        while (reported < shared.blocks &&
               (all || shared.done[static_cast<size_t>(reported)].load(std::memory_order_acquire))) {
            const int64_t begin = reported * block;
            const int64_t end = begin + block < count ? begin + block : count;
            for (int64_t row = begin; row < end; ++row) report->call(report->report, row);
            ++reported;
        }
    };
    {
        Workers workers(shared);
        workers.Start(threads - 1);
        // The calling thread works too, and between its blocks reports the
        // rows finished so far.
        for (;;) {
            const int64_t b = shared.next.fetch_add(1, std::memory_order_relaxed);
            if (b >= shared.blocks) break;
            shared.RunBlock(b);
            if (report && !shared.failed.load(std::memory_order_relaxed)) reportDone(false);
        }
        workers.JoinAll();
    }
    if (shared.error) std::rethrow_exception(shared.error);
    if (report) reportDone(true);
}

}  // namespace detail

}  // namespace hxkit
