// Checks of building: every mode on the standard inputs, repeatable bits,
// invalidation, progress, leaks, paging and two threads at once.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "host/runtime/BuildModes.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/PluginLibrary.h"
#include "host/paging/Pager.h"
#include "host/validate/Checks.h"
#include "host/validate/Memory.h"
#include "host/validate/Rig.h"
#include "contract/BuildContext.h"
#include "contract/Device.h"

namespace host::validate {

namespace {

struct Size {
    int32_t width;
    int32_t height;
};

// The text goes into messages as "33 x 17", so a failing case can be found again from its line
// alone.
std::string SizeText(Size size) { return std::to_string(size.width) + " x " + std::to_string(size.height); }

// Names one case fully: mode, size and input pattern. The checks put it at the front of their
// failure texts, and CheckBuildLeaks keeps it as the name of a build.
std::string Where(Pattern pattern, Size size, int32_t mode) {
    return std::string(host::runtime::ModeName(mode)) + " build of " + SizeText(size) + " on the " + PatternName(pattern) +
           " input";
}

// Builds a fresh rig once and gives the digest, or a problem.
bool BuildOnce(const Subject& subject, Pattern pattern, Size size, int32_t mode, Digest& digest,
               std::string& problem) {
    // The rig is local, so each call starts from a new graph and nothing computed by an earlier
    // call can be reused. CheckBuildRepeatable, CheckBuildPaging and CheckThreads rely on this
    // when they compare digests.
    Rig rig(subject.Descriptor(), pattern, subject.seed);
    if (!rig.Error().empty()) {
        problem = rig.Error();
        return false;
    }
    // A build can fail without a rig error, so the two are told apart: the rig's own text comes
    // back as it is, while a bad answer is reported with the case it belongs to.
    const int32_t answer = rig.Build(mode, size.width, size.height);
    if (answer != BuildDone) {
        problem = Where(pattern, size, mode) + ": Build answers " + BuildAnswer(answer);
        return false;
    }
    std::string missing;
    digest = rig.Results(mode, missing);
    return true;
}

// The square case whose side comes from the subject, next to the small fixed sizes the checks use.
Size Large(const Subject& subject) { return Size{subject.size, subject.size}; }

}  // namespace

Outcome CheckBuildModes(const Subject& subject) {
    if (const auto skip = CannotFeed(subject)) return *skip;
    // From a single point through small odd, non-square sizes to the large square. Unequal sides
    // such as 7 x 5 show a mix-up of width and height that a square would hide.
    const std::vector<Size> sizes = {{1, 1}, {7, 5}, {33, 17}, Large(subject)};
    int builds = 0;
    for (Pattern pattern : kPatterns)
        for (Size size : sizes) {
            // One rig serves all three modes of a size, so the later modes are built on a device
            // that has already built the earlier ones. A new size or pattern starts again from a
            // new rig.
            Rig rig(subject.Descriptor(), pattern, subject.seed);
            if (!rig.Error().empty()) return Outcome::Fail(rig.Error());
            for (int32_t mode : {ModeFull, ModePreview, ModeThird}) {
                const int32_t answer = rig.Build(mode, size.width, size.height);
                if (answer != BuildDone)
                    return Outcome::Fail(Where(pattern, size, mode) + ": Build answers " + BuildAnswer(answer));
                std::string problem;
                // The digest is dropped here. The call is made for the problem text, which stays
                // empty when the results of this mode are in order.
                rig.Results(mode, problem);
                if (!problem.empty()) return Outcome::Fail(Where(pattern, size, mode) + ": " + problem);
                // Counted only after the results passed. Each pattern adds 12 builds: 4 sizes
                // times 3 modes.
                ++builds;
            }
        }
    return Outcome::Pass(std::to_string(builds) + " builds");
}

Outcome CheckBuildRepeatable(const Subject& subject) {
    if (const auto skip = CannotFeed(subject)) return *skip;
    for (Pattern pattern : {Pattern::Noise, Pattern::Ramp})
        for (Size size : {Size{33, 17}, Large(subject)})
            for (int32_t mode : {ModeFull, ModePreview}) {
                Digest first, second;
                std::string problem;
                // The two calls share no rig, so equal digests mean that the bits depend only on
                // pattern, seed, size and mode. The || skips the second build when the first has
                // failed, which keeps the first problem text.
                if (!BuildOnce(subject, pattern, size, mode, first, problem) ||
                    !BuildOnce(subject, pattern, size, mode, second, problem))
                    return Outcome::Fail(problem);
                if (first != second)
                    return Outcome::Fail(Where(pattern, size, mode) + " gives other bits the second time (" +
                                         first.Text() + ")");
            }
    return Outcome::Pass();
}

Outcome CheckBuildInvalidate(const Subject& subject) {
    if (const auto skip = CannotFeed(subject)) return *skip;
    for (Size size : {Size{33, 17}, Large(subject)})
        for (int32_t mode : {ModeFull, ModePreview}) {
            // Unlike CheckBuildRepeatable, all three builds of a case run on this one rig, since
            // the question is what a device does with results it already holds.
            Rig rig(subject.Descriptor(), Pattern::Noise, subject.seed);
            if (!rig.Error().empty()) return Outcome::Fail(rig.Error());
            const std::string where = Where(Pattern::Noise, size, mode);
            int32_t answer = rig.Build(mode, size.width, size.height);
            if (answer != BuildDone) return Outcome::Fail(where + ": Build answers " + BuildAnswer(answer));
            std::string problem;
            // This digest is the reference for both rebuilds. The second rebuild is compared with
            // it too, and not with the first rebuild.
            const Digest first = rig.Results(mode, problem);
            // Drops the results of every mode at once; the messages show ModeAll as its value, -1.
            rig.Target()->Invalidate(ModeAll);
            answer = rig.Build(mode, size.width, size.height);
            if (answer != BuildDone)
                return Outcome::Fail(where + ": after Invalidate(-1), Build answers " + BuildAnswer(answer));
            if (rig.Results(mode, problem) != first)
                return Outcome::Fail(where + ": after Invalidate(-1) the rebuild gives other bits");
            // The second way of invalidating is tried on the state the first rebuild left, so it
            // must come after that rebuild has been compared.
            rig.Target()->InvalidateDownstream();
            answer = rig.Build(mode, size.width, size.height);
            if (answer != BuildDone)
                return Outcome::Fail(where + ": after InvalidateDownstream, Build answers " + BuildAnswer(answer));
            if (rig.Results(mode, problem) != first)
                return Outcome::Fail(where + ": after InvalidateDownstream the rebuild gives other bits");
        }
    return Outcome::Pass();
}

Outcome CheckBuildProgress(const Subject& subject) {
    if (const auto skip = CannotFeed(subject)) return *skip;
    size_t reports = 0;
    for (Size size : {Size{33, 17}, Large(subject)}) {
        // The rig is kept for the three modes of a size, while the progress of each build is
        // judged by itself.
        Rig rig(subject.Descriptor(), Pattern::Noise, subject.seed);
        if (!rig.Error().empty()) return Outcome::Fail(rig.Error());
        for (int32_t mode : {ModeFull, ModePreview, ModeThird}) {
            const int32_t answer = rig.Build(mode, size.width, size.height);
            const std::string where = Where(Pattern::Noise, size, mode);
            if (answer != BuildDone) return Outcome::Fail(where + ": Build answers " + BuildAnswer(answer));
            // Starts below any valid fraction, so that a first report of 0 passes. It is set anew
            // for each build because progress begins again with every mode.
            double last = -1.0;
            for (const auto& report : rig.Progress()) {
                const int32_t done = report.first, total = report.second;
                const std::string text = std::to_string(done) + " of " + std::to_string(total);
                if (done < 0 || total < 0) return Outcome::Fail(where + ": progress " + text + " is negative");
                // Reports are compared as fractions because the total may change on the way: 1 of
                // 4 and then 2 of 8 is no step back, while 2 of 4 and then 2 of 8 is. A total of 0
                // counts as 0.0, which avoids dividing by zero.
                const double fraction = total > 0 ? static_cast<double>(done) / total : 0.0;
                // Only a strict drop fails, so the same report may come twice.
                if (fraction < last) return Outcome::Fail(where + ": progress goes back to " + text);
                last = fraction;
            }
            reports += rig.Progress().size();
        }
    }
    return Outcome::Pass(std::to_string(reports) + " progress reports");
}

Outcome CheckBuildLeaks(const Subject& subject) {
    if (const auto skip = CannotFeed(subject)) return *skip;
    // Both records are taken before the rig exists, so that making and connecting the device is
    // measured as well as building.
    const LiveCount before = LiveCount::Now();
    const std::vector<HXPacket*> initial = runtime::LivePackets();
    // The packets each build made (alive right after it), to tell which
    // build made what is left at the end.
    struct Made {
        std::string build;
        std::vector<HXPacket*> packets;
    };
    std::vector<Made> made;
    {
        Rig rig(subject.Descriptor(), Pattern::Noise, subject.seed);
        if (!rig.Error().empty()) return Outcome::Fail(rig.Error());
        // Compares the live packets before and after one build and files the new ones under that
        // build's name. The answer of Build is not looked at here; whatever a failed build leaves
        // behind still counts.
        auto build = [&](int32_t mode, Size size) {
            std::vector<HXPacket*> earlier = runtime::LivePackets();
            // The list is sorted because binary_search needs it; the lists in Made are sorted for
            // the same reason.
            std::sort(earlier.begin(), earlier.end());
            rig.Build(mode, size.width, size.height);
            Made m{Where(Pattern::Noise, size, mode), {}};
            for (HXPacket* p : runtime::LivePackets())
                if (!std::binary_search(earlier.begin(), earlier.end(), p)) m.packets.push_back(p);
            std::sort(m.packets.begin(), m.packets.end());
            made.push_back(std::move(m));
        };
        for (Size size : {Size{33, 17}, Large(subject)}) {
            for (int32_t mode : {ModeFull, ModePreview, ModeThird}) build(mode, size);
            // Makes the device drop its results between sizes, so the release on invalidation is
            // exercised as well as the one on deletion.
            rig.Target()->Invalidate(ModeAll);
        }
        // One more build after the last Invalidate, so the graph is deleted while it holds fresh
        // results. With 2 sizes times 3 modes before it, this is the seventh build.
        build(ModeFull, Size{7, 5});
    }
    // The rig has gone out of scope by now. Counting inside the block would report packets that
    // the graph still rightly holds.
    const std::string left = LiveCount::Now().LeftSince(before);
    if (!left.empty()) {
        // Each packet left is told with the last build that made a packet
        // at its address (an address may be reused by a later build).
        std::vector<HXPacket*> sorted = initial;
        std::sort(sorted.begin(), sorted.end());
        // One slot for each build and a last one for packets that no build made. With 7 builds,
        // slots 0 to 6 are builds and slot 7 is the rest.
        std::vector<std::string> told(made.size() + 1);
        for (HXPacket* p : runtime::LivePackets()) {
            // Packets that were alive before the check began are not this device's and are passed
            // over.
            if (std::binary_search(sorted.begin(), sorted.end(), p)) continue;
            size_t by = made.size();
            // Walks from the newest build to the oldest. The test comes before the decrement, so
            // the unsigned index ends cleanly after 0. If builds 2 and 5 both made a packet at
            // this address, build 5 is named.
            for (size_t b = made.size(); b-- > 0;)
                if (std::binary_search(made[b].packets.begin(), made[b].packets.end(), p)) {
                    by = b;
                    break;
                }
            told[by] += (told[by].empty() ? "" : ", ") + runtime::DescribePacket(p);
        }
        std::string which;
        for (size_t b = 0; b < told.size(); ++b)
            if (!told[b].empty())
                which += "; " + (b < made.size() ? "the " + made[b].build + " left "
                                                 : std::string("made outside the builds (making or connecting the "
                                                               "device): ")) +
                         told[b];
        return Outcome::Fail("after the graph is deleted there are " + left + which);
    }
    // Asked only once the host's own counts balance; it can find memory that the device took
    // elsewhere and that LiveCount does not see.
    if (SanitizerFindsLeaks()) return Outcome::Fail("LeakSanitizer reports leaked memory (run the command below to see it)");
    return Outcome::Pass();
}

Outcome CheckBuildPaging(const Subject& subject) {
    if (const auto skip = CannotFeed(subject)) return *skip;
    const Size size = Large(subject);
    Digest plain;
    std::string problem;
    // The reference build must run before the budget is set, or both digests would come from paged
    // builds.
    if (!BuildOnce(subject, Pattern::Noise, size, ModeFull, plain, problem)) return Outcome::Fail(problem);
    paging::Pager& pager = paging::Pager::Instance();
    // Read after the reference build, so the difference at the end covers the paged build only.
    const int64_t written = pager.FilesWritten();
    // Four bytes for each point: 1024 x 1024 gives 4194304 bytes. The first factor is widened so
    // that the product is taken in 64 bits; 32768 x 32768 would need 4294967296, too much for an
    // int32_t.
    pager.SetBudget(int64_t(size.width) * size.height * 4);
    Digest paged;
    const bool built = BuildOnce(subject, Pattern::Noise, size, ModeFull, paged, problem);
    // The pager is shared by the whole process, so the budget is put back before the result is
    // judged; both failure returns below then leave it at -1 for later checks.
    pager.SetBudget(-1);
    if (!built) return Outcome::Fail("under a one-plane budget: " + problem);
    if (paged != plain) return Outcome::Fail("under a one-plane budget the full build gives other bits");
    // The number of files is information only; a build that writes none still passes.
    return Outcome::Pass(std::to_string(pager.FilesWritten() - written) + " page file(s) written");
}

Outcome CheckThreads(const Subject& subject) {
    if (const auto skip = CannotFeed(subject)) return *skip;
    const Size size = Large(subject);
    Digest alone;
    std::string problem;
    if (!BuildOnce(subject, Pattern::Noise, size, ModeFull, alone, problem)) return Outcome::Fail(problem);
    // Both graphs are made on this thread before any worker starts, so only the two Build calls
    // run side by side.
    Rig first(subject.Descriptor(), Pattern::Noise, subject.seed);
    Rig second(subject.Descriptor(), Pattern::Noise, subject.seed);
    int32_t answers[2] = {0, 0};
    std::atomic<int> ready{0};
    // Each worker counts itself in and waits until the other has done so too. Without this, the
    // first build could be over before the second thread starts.
    auto work = [&](Rig& rig, int32_t* answer) {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        *answer = rig.Build(ModeFull, size.width, size.height);
    };
    std::thread a(work, std::ref(first), &answers[0]);
    std::thread b(work, std::ref(second), &answers[1]);
    // Answers and results are read only after both joins; until then the workers may still be
    // writing them.
    a.join();
    b.join();
    for (int i = 0; i < 2; ++i) {
        if (answers[i] != BuildDone)
            return Outcome::Fail("thread " + std::to_string(i + 1) + ": Build answers " + BuildAnswer(answers[i]));
        Digest digest = (i == 0 ? first : second).Results(ModeFull, problem);
        // Each thread is compared with the build done alone, not with the other thread, so two
        // results that are wrong in the same way still fail.
        if (digest != alone)
            return Outcome::Fail("thread " + std::to_string(i + 1) + " gives other bits than one thread alone (" +
                                 SizeText(size) + ", noise input)");
    }
    return Outcome::Pass();
}

}  // namespace host::validate
