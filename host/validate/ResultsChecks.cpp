// Checks of the saved results of a full build (SaveOutputs, LoadOutputs).
#include <set>
#include <vector>

#include "host/runtime/PluginLibrary.h"
#include "host/validate/Checks.h"
#include "host/validate/Forms.h"
#include "host/validate/Rig.h"
#include "contract/BuildContext.h"
#include "contract/Device.h"

namespace host::validate {

namespace {

// A full build of the large size on the noise input, then the settings and
// the results the device saves.
bool SavedAfterBuild(const Subject& subject, std::string& settings, std::string& results, std::string& problem) {
    // Local to this function, so the built device is gone before the caller restores another from
    // the saved bytes.
    Rig rig(subject.Descriptor(), Pattern::Noise, subject.seed);
    if (!rig.Error().empty()) {
        problem = rig.Error();
        return false;
    }
    const int32_t answer = rig.Build(ModeFull, subject.size, subject.size);
    if (answer != BuildDone) {
        problem = "the full build answers " + BuildAnswer(answer);
        return false;
    }
    // The settings are saved along with the results because Restored loads them into the new
    // device before any results are offered to it. If the first save fails, the second is not
    // tried and problem keeps the first reason.
    return SaveForm(rig.Target(), Form::Settings, settings, problem) &&
           SaveForm(rig.Target(), Form::Results, results, problem);
}

// A fresh device given the saved settings; null with `problem` when Load
// refuses them.
OwnedDevice Restored(const Subject& subject, const std::string& settings, std::string& problem) {
    OwnedDevice device = MakeDevice(subject.Descriptor());
    if (!device) {
        problem = "the factory gave no device";
        return device;
    }
    bool accepted = false;
    // A throwing Load and a refusing one both end in a null device, but with different problem
    // texts. The empty deleter is harmless, as it is never applied to a null device.
    if (!LoadForm(device.get(), Form::Settings, settings, accepted, problem)) return OwnedDevice(nullptr, {});
    if (!accepted) {
        problem = "Load refuses the settings Save wrote";
        return OwnedDevice(nullptr, {});
    }
    return device;
}

}  // namespace

Outcome CheckResultsRoundTrip(const Subject& subject) {
    // The outcome handed back is not necessarily a skip: it is a failure when the factory gives no
    // device.
    if (const auto skip = CannotFeed(subject)) return *skip;
    std::string settings, results, problem;
    if (!SavedAfterBuild(subject, settings, results, problem)) return Outcome::Fail(problem);
    OwnedDevice device = Restored(subject, settings, problem);
    if (!device) return Outcome::Fail(problem);
    bool accepted = false;
    // False here means an exception; a refusal comes back through accepted and gets its own
    // message below.
    if (!LoadForm(device.get(), Form::Results, results, accepted, problem)) return Outcome::Fail(problem);
    if (!accepted)
        return Outcome::Fail("LoadOutputs refuses the " + std::to_string(results.size()) +
                             " bytes SaveOutputs wrote (the restored device has deviceId " +
                             std::to_string(device->deviceId) + ")");
    std::string again;
    if (!SaveForm(device.get(), Form::Results, again, problem)) return Outcome::Fail(problem);
    // Compared byte for byte, so a device that restores the same results but writes them
    // differently fails too.
    if (again != results)
        return Outcome::Fail("SaveOutputs, LoadOutputs, SaveOutputs gives " + CompareForms(results, again));
    return Outcome::Pass(std::to_string(results.size()) + " bytes of results");
}

Outcome CheckResultsTruncated(const Subject& subject) {
    if (const auto skip = CannotFeed(subject)) return *skip;
    std::string settings, results, problem;
    if (!SavedAfterBuild(subject, settings, results, problem)) return Outcome::Fail(problem);
    if (results.empty()) return Outcome::Skip("SaveOutputs writes nothing");
    // Every length up to 64 bytes, then 64 lengths spread over the rest.
    std::set<size_t> lengths;
    // The set drops duplicates and sorts. For 6500 bytes it holds 0 to 64, then 100, 200 and so on
    // to 6400, and 6499: 130 lengths. For 10 bytes the three sources overlap and leave just 0 to
    // 9.
    for (size_t n = 0; n < results.size() && n <= 64; ++n) lengths.insert(n);
    for (size_t k = 1; k <= 64; ++k) lengths.insert(results.size() * k / 65);
    // Cannot wrap below zero, since empty results were skipped above. This is the cut that loses
    // only the final byte.
    lengths.insert(results.size() - 1);
    for (size_t length : lengths) {
        if (length >= results.size()) continue;
        const std::string what = "the first " + std::to_string(length) + " of " + std::to_string(results.size()) +
                                 " bytes of the results";
        // Taken before the device exists, so that everything made for this length is counted,
        // including what Load allocates.
        const LiveCount before = LiveCount::Now();
        {
            // The inner block destroys the device before the second count; otherwise the packets
            // and blocks it still owns would look like leaks. A new device for each length also
            // keeps one refused load from influencing the next.
            OwnedDevice device = Restored(subject, settings, problem);
            if (!device) return Outcome::Fail(problem);
            bool accepted = false;
            if (!LoadForm(device.get(), Form::Results, results.substr(0, length), accepted, problem))
                return Outcome::Fail(problem + " on " + what);
            if (accepted) return Outcome::Fail("LoadOutputs accepts " + what);
        }
        const std::string left = LiveCount::Now().LeftSince(before);
        if (!left.empty()) return Outcome::Fail("LoadOutputs of " + what + " leaves " + left);
    }
    return Outcome::Pass(std::to_string(lengths.size()) + " truncations refused");
}

}  // namespace host::validate
