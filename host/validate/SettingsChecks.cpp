// Checks of the saved settings: round trips, hostile input to Load, and
// CopyFrom.
#include <cstdio>
#include <random>
#include <vector>

#include "host/runtime/PluginLibrary.h"
#include "host/validate/Checks.h"
#include "host/validate/Forms.h"
#include "host/validate/Memory.h"
#include "host/validate/Rig.h"
#include "contract/BuildContext.h"
#include "contract/Device.h"

namespace host::validate {

namespace {

// The settings of a fresh device, or of one after EditDevice.
bool SettingsOf(const Subject& subject, bool edited, std::string& bytes, std::string& problem) {
    OwnedDevice device = MakeDevice(subject.Descriptor());
    if (!device) {
        problem = "the factory gave no device";
        return false;
    }
    if (edited) EditDevice(device.get());
    return SaveForm(device.get(), Form::Settings, bytes, problem);
}

// Save of a fresh device given `bytes` to Load; `problem` when Load throws
// or answers false.
bool SaveAfterLoad(const Subject& subject, const std::string& bytes, std::string& again, std::string& problem) {
    // A second device, not the one that wrote the bytes: a value that Load fails to restore then
    // cannot survive from the writer and hide the loss.
    OwnedDevice device = MakeDevice(subject.Descriptor());
    if (!device) {
        problem = "the factory gave no device";
        return false;
    }
    bool accepted = false;
    // Two failures are kept apart: LoadForm answers false when Load throws and has then filled
    // `problem`, while `accepted` carries Load's own answer, for which the reason is written here.
    if (!LoadForm(device.get(), Form::Settings, bytes, accepted, problem)) return false;
    if (!accepted) {
        problem = "Load refuses the " + std::to_string(bytes.size()) + " bytes Save wrote";
        return false;
    }
    return SaveForm(device.get(), Form::Settings, again, problem);
}

// One input for Load, with the words that name it on stderr and in a failure. `cutShort` stays
// false for the flips and blobs, which Load may accept or refuse; the prefixes alone set it.
struct Stream {
    std::string bytes;
    std::string what;
    bool cutShort = false;  // a valid form cut short: Load must refuse it
};

std::string Mebibytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// Hands every stream to Load of a fresh device, which must not crash nor
// throw, must stay within the memory bound, and must then still build.
Outcome HostileLoads(const Subject& subject, const std::vector<Stream>& streams) {
    const DeviceDescriptor& d = subject.Descriptor();
    uint64_t largest = 0;
    // One bound serves the whole list, taken from its largest stream, because a peak also covers
    // every stream loaded before and cannot be split up among them.
    for (const Stream& s : streams) largest = s.bytes.size() > largest ? s.bytes.size() : largest;
    const uint64_t bound = MemoryBoundFor(largest);
    LimitGrowth(bound);
    const uint64_t peakBefore = PeakMemory();
    int accepted = 0;
    for (const Stream& s : streams) {
        // Should the plug-in bring the process down, the report names the
        // stream from this line.
        std::fprintf(stderr, "during Load of %s\n", s.what.c_str());
        // Flushed before Load runs, as a crash could lose text still held in a buffer.
        std::fflush(stderr);
        std::string problem;
        bool ok = false;
        bool threw = false;
        // A new rig for each stream, so that nothing a bad stream left in a device reaches the
        // next one. Load runs inside the callback and reports through the captured `ok`, `threw`
        // and `problem`, which are read right after the constructor. `threw` is tested first, so
        // that an exception is reported with its own text.
        Rig rig(d, Pattern::Ramp, subject.seed, [&](Device* device) {
            threw = !LoadForm(device, Form::Settings, s.bytes, ok, problem);
        });
        if (threw) return Outcome::Fail(problem + " on " + s.what);
        if (!rig.Error().empty()) return Outcome::Fail("after Load of " + s.what + ": " + rig.Error());
        // Accepting a stream is a failure only for a form cut short. CheckSettingsPrefixes lists
        // the prefixes of a form by rising length, so the first one accepted is also the shortest.
        if (ok && s.cutShort)
            return Outcome::Fail("Load accepts " + s.what + ", the shortest cut-short form it accepts; a form "
                                 "that ends early must be refused");
        if (ok) ++accepted;
        // Built whether Load accepted or refused, since a refusal must leave a usable device too.
        // Any answer from BuildDisabled to BuildDone will do here, because damaged settings may
        // rightly keep a device from finishing; only a value outside that range fails.
        const int32_t answer = rig.Build(ModeFull, 16, 16);
        if (answer < BuildDisabled || answer > BuildDone)
            return Outcome::Fail("after Load of " + s.what + ", Build answers " + BuildAnswer(answer));
        const uint64_t peak = PeakMemory();
        // Compared as a sum, so that the unsigned subtraction in the message is reached only when
        // `peak` is the larger.
        if (peak > peakBefore + bound)
            return Outcome::Fail("peak memory grew by " + Mebibytes(peak - peakBefore) + " after Load of " + s.what +
                                 " (bound " + Mebibytes(bound) + ")");
    }
    std::string note = std::to_string(streams.size()) + " streams, " + std::to_string(accepted) + " accepted";
    // A baseline of 0 is taken as no measurement, and the note then leaves memory out.
    if (peakBefore) note += ", peak memory grew by " + Mebibytes(PeakMemory() - peakBefore);
    return Outcome::Pass(note);
}

// The seeded generator of every random input of one check.
std::mt19937_64 RandomFor(const Subject& subject, uint64_t salt) {
    // The same seed and salt give the same streams again, so a failure can be repeated. The
    // product wraps modulo 2^64, and as the multiplier is odd, different seeds stay different. The
    // salt separates the checks: 1 for the flips, 2 for the blobs.
    return std::mt19937_64(subject.seed * 0x9E3779B97F4A7C15ull + salt);
}

// Takes one draw for each byte and keeps its low 8 bits. The generator comes by reference and
// moves on, so two calls for the same size give different blobs.
std::string RandomBytes(std::mt19937_64& random, size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(random() & 0xFF);
    return bytes;
}

}  // namespace

// Compares the bytes of two Saves with a Load into another device between them. Both the factory
// settings and the edited ones go through, since a Load that does nothing would pass with the
// factory settings alone.
Outcome CheckSettingsRoundTrip(const Subject& subject) {
    for (bool edited : {false, true}) {
        const char* which = edited ? "edited" : "fresh";
        std::string first, second, problem;
        if (!SettingsOf(subject, edited, first, problem) || !SaveAfterLoad(subject, first, second, problem))
            return Outcome::Fail(std::string(which) + " device: " + problem);
        if (first != second)
            return Outcome::Fail(std::string(which) + " device: Save, Load, Save gives " + CompareForms(first, second));
    }
    return Outcome::Pass();
}

// A form of n bytes gives n streams, of lengths 0 to n - 1; the full form is left out because Load
// has to accept it. All are held at once, n * (n - 1) / 2 bytes in total: 499500 for a form of
// 1000 bytes.
Outcome CheckSettingsPrefixes(const Subject& subject) {
    if (const auto skip = CannotFeed(subject)) return *skip;
    std::vector<Stream> streams;
    for (bool edited : {false, true}) {
        std::string form, problem;
        if (!SettingsOf(subject, edited, form, problem)) return Outcome::Fail(problem);
        for (size_t length = 0; length < form.size(); ++length)
            streams.push_back({form.substr(0, length), "the first " + std::to_string(length) + " of the " +
                                                           std::to_string(form.size()) + " bytes of the " +
                                                           (edited ? "edited" : "fresh") + " settings",
                               true});
    }
    return HostileLoads(subject, streams);
}

Outcome CheckSettingsFlips(const Subject& subject) {
    if (const auto skip = CannotFeed(subject)) return *skip;
    std::string form, problem;
    if (!SettingsOf(subject, true, form, problem)) return Outcome::Fail(problem);
    // Must come before the draws below, where `random() % bits` would divide by zero.
    if (form.empty()) return Outcome::Skip("Save writes nothing");
    std::vector<Stream> streams;
    const uint64_t bits = uint64_t(form.size()) * 8;
    std::mt19937_64 random = RandomFor(subject, 1);
    // Bits count from the lowest of byte 0: bit 13 is bit 5 of byte 1, flipped with the mask 0x20.
    // `form` itself stays whole for the next flip.
    auto flipped = [&](uint64_t bit) {
        std::string copy = form;
        copy[bit / 8] = static_cast<char>(copy[bit / 8] ^ (1 << (bit % 8)));
        return copy;
    };
    // Every single bit of a small form, seeded ones of a large form.
    constexpr uint64_t kEveryBitUpTo = 16384;
    // The limit is 2048 bytes, which gives 16384 streams. A larger form gets 4096 draws, and the
    // same bit may come up more than once.
    if (bits <= kEveryBitUpTo) {
        for (uint64_t bit = 0; bit < bits; ++bit)
            streams.push_back({flipped(bit), "the edited settings with bit " + std::to_string(bit % 8) + " of byte " +
                                                 std::to_string(bit / 8) + " flipped"});
    } else {
        for (int i = 0; i < 4096; ++i) {
            const uint64_t bit = random() % bits;
            streams.push_back({flipped(bit), "the edited settings with bit " + std::to_string(bit % 8) + " of byte " +
                                                 std::to_string(bit / 8) + " flipped"});
        }
    }
    for (int i = 0; i < 256; ++i) {
        std::string copy = form;
        // From 2 to 8 flips. A bit drawn twice is flipped back, so `count` tells the flips made,
        // not the bits that differ in the end.
        const int count = 2 + static_cast<int>(random() % 7);
        for (int k = 0; k < count; ++k) {
            const uint64_t bit = random() % bits;
            copy[bit / 8] = static_cast<char>(copy[bit / 8] ^ (1 << (bit % 8)));
        }
        streams.push_back({copy, "the edited settings with " + std::to_string(count) + " seeded bit flips (set " +
                                     std::to_string(i) + ")"});
    }
    return HostileLoads(subject, streams);
}

Outcome CheckSettingsBlobs(const Subject& subject) {
    if (const auto skip = CannotFeed(subject)) return *skip;
    std::string form, problem;
    if (!SettingsOf(subject, true, form, problem)) return Outcome::Fail(problem);
    std::mt19937_64 random = RandomFor(subject, 2);
    std::vector<Stream> streams;
    // Twelve sizes, two blobs of each. The 1 MiB blobs count towards the memory bound of the whole
    // list, the small streams included.
    for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(8), size_t(16),
                        size_t(64), size_t(1000), size_t(65536), size_t(1) << 20})
        for (int copy = 0; copy < 2; ++copy)
            streams.push_back({RandomBytes(random, size), "a blob of " + std::to_string(size) + " random bytes"});
    // Behind the opening of a real form, so that the reader gets past its tag.
    for (size_t keep : {size_t(4), size_t(5), size_t(8), size_t(16), form.size() / 2, form.size() - 1}) {
        // Drops lengths the form does not have: 10 bytes leave 4, 5, 8, 5 again (half) and 9. For
        // an empty form `size() - 1` wraps to the largest size_t and is dropped here as well.
        if (keep >= form.size()) continue;
        for (size_t tail : {size_t(16), size_t(4096)})
            streams.push_back({form.substr(0, keep) + RandomBytes(random, tail),
                               "the first " + std::to_string(keep) + " bytes of the settings and " +
                                   std::to_string(tail) + " random bytes"});
    }
    return HostileLoads(subject, streams);
}

// Copies an edited device onto one that sits connected in a rig. The copy may change settings but
// not the target's id or its connections, and the target must then build and pass the same round
// trip as a fresh device.
Outcome CheckCopyFrom(const Subject& subject) {
    if (const auto skip = CannotFeed(subject)) return *skip;
    const DeviceDescriptor& d = subject.Descriptor();
    OwnedDevice source = MakeDevice(d);
    if (!source) return Outcome::Fail("the factory gave no device");
    EditDevice(source.get());
    Rig rig(d, Pattern::Ramp, subject.seed);
    if (!rig.Error().empty()) return Outcome::Fail(rig.Error());
    Device* target = rig.Target();
    const int32_t id = target->deviceId;
    std::vector<Port*> links;
    // Noted before the copy, to be compared by pointer after it.
    for (int32_t i = 0; i < target->InputCount(); ++i) links.push_back(target->GetInput(i)->GetConnection());
    try {
        target->CopyFrom(source.get());
    } catch (...) {
        return Outcome::Fail("CopyFrom let an exception out");
    }
    if (target->deviceId != id)
        return Outcome::Fail("CopyFrom changed the target's deviceId from " + std::to_string(id) + " to " +
                             std::to_string(target->deviceId));
    // The count comes first: with more inputs than before, the loop below would read past the end
    // of `links`.
    if (target->InputCount() != static_cast<int32_t>(links.size()))
        return Outcome::Fail("CopyFrom changed the target's inputs");
    for (int32_t i = 0; i < target->InputCount(); ++i)
        if (target->GetInput(i)->GetConnection() != links[static_cast<size_t>(i)])
            return Outcome::Fail("CopyFrom changed what feeds input " + std::to_string(i));
    // Stricter than after a hostile Load: these settings come from a working device, so nothing
    // short of BuildDone passes.
    const int32_t answer = rig.Build(ModeFull, 16, 16);
    if (answer != BuildDone) return Outcome::Fail("after CopyFrom, Build answers " + BuildAnswer(answer));
    std::string first, second, problem;
    if (!SaveForm(target, Form::Settings, first, problem) || !SaveAfterLoad(subject, first, second, problem))
        return Outcome::Fail("after CopyFrom: " + problem);
    if (first != second) return Outcome::Fail("after CopyFrom, Save, Load, Save gives " + CompareForms(first, second));
    return Outcome::Pass();
}

}  // namespace host::validate
