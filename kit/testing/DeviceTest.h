// Testing a device without a host: a services table, packets held in memory,
// a feeder for a device's inputs and parameter ports, a build context and a
// few checks. Standard C++ only, no test framework: a test is a main that
// builds a device and returns Checks::Result(), and a test written with any
// framework can use each piece alone. The checks of a device answer a reason,
// empty when the device passes, so that any framework can print it.
//
//     hxkit::testing::TestServices services;  // first: it outlives the rest
//     hxkit::testing::Checks checks;
//     Terrace device;
//     hxkit::testing::InputFeeder feeder;     // after the device it feeds
//     feeder.ConnectInput(device, 0);
//     feeder.Feed(hxkit::testing::MakeHeightfield(2, 1, {0.3f, 0.9f}));
//     hxkit::testing::TestContext context(2, 1);
//     checks.That(device.Build(&context) == BuildDone, "builds");
//     return checks.Result();
//
// Nothing here pages a packet out or writes a file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "contract/BuildContext.h"
#include "contract/Device.h"
#include "contract/GlobalAccess.h"
#include "contract/HXPacket.h"

namespace hxkit {
namespace testing {

// The services table of a test, with a record of what the devices asked of
// it. While one lives (one at a time), its table is the kit's
// (hxkit::gServices); the end gives the kit back the table it had before.
// Make it first, so that it outlives every device and packet of the test.
//
// Memory comes from the C++ heap; CreatePacket makes in-memory packets of
// the five types (1, 2, 4, 8, 32) and null for any other; device
// identifiers count up from 1; there is no paging folder.
class TestServices {
public:
    TestServices();
    ~TestServices();
    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;

    GlobalAccess* Table();

    // What the devices told the host, in order.
    std::vector<std::string> errors;  // ReportError texts
    std::vector<Device*> changed;     // DeviceChanged calls
    std::vector<Device*> actions;     // DeviceAction calls
    // The host's parameter editor (EditDeviceParameters): it may change the
    // device's parameters in place and answers 1 accepted, -1 cancelled,
    // anything else nothing to do. Without one the editor answers 0.
    std::function<int32_t(Device*)> editor;
    // AllocMemory answers null for a block larger than this (bytes), as a
    // host out of memory does.
    uint32_t largestBlock = UINT32_MAX;

    // Packets made (by CreatePacket or Clone) and not yet destroyed, and
    // memory blocks not yet freed, since this record began.
    int64_t LivePackets() const;
    int64_t LiveBlocks() const;
    // Calls of the table from a thread other than the one that made this
    // record: only the thread the host called may call the host.
    int64_t OtherThreadCalls() const;
    // "" when every packet and block of this record went back; else how many
    // did not.
    std::string Leaks() const;
};

// New packets from the current services table, with one reference for the
// caller. A heightfield of width * height samples, all `fill` or the given
// values (row by row; as many as width * height).
HXPacket* MakeHeightfield(int32_t width, int32_t height, float fill = 0.0f);
HXPacket* MakeHeightfield(int32_t width, int32_t height, const std::vector<float>& values);
HXPacket* MakeScalar(float value);
HXPacket* MakeCoordinate(float x, float y);

// A heightfield's samples, row by row (width * height of them); empty for
// any other packet or none.
std::vector<float> Samples(HXPacket* packet);
// The packet output `output` of `device` holds for `mode`, borrowed and left
// as it is (null when there is none).
HXPacket* OutputPacket(Device& device, int32_t output = 0, int32_t mode = ModeFull);
// Its samples, as Samples gives them.
std::vector<float> OutputSamples(Device& device, int32_t output = 0, int32_t mode = ModeFull);

// A source for the inputs and parameter ports of a device under test, as an
// upstream device would be: connect it, then Feed it a packet per build
// mode. The device's RetrieveData and parameter accessors find the packet
// as they would find an upstream device's result. Declare it after the
// devices it feeds: it disconnects from them when it ends.
class InputFeeder {
public:
    InputFeeder();
    ~InputFeeder();
    InputFeeder(const InputFeeder&) = delete;
    InputFeeder& operator=(const InputFeeder&) = delete;

    // Connects to input `index` of `device`; false when there is no such
    // input.
    bool ConnectInput(Device& device, int32_t index = 0);
    // Connects to the port of the named parameter; false when the device has
    // no such parameter. A device reads parameter ports only within a
    // project: a device without one is given the feeder's stand-in record.
    bool ConnectParameter(Device& device, const char* parameterName);
    // Keeps `packet` (the caller's reference passes to the feeder) as its
    // result of `mode` and hands a copy to every port it is connected to,
    // as a device's StoreData does. The packet replaces the one before.
    void Feed(HXPacket* packet, int32_t mode = ModeFull);
    // Drops every connection (the destructor does it too).
    void Disconnect();

    // The feeder's own device, for a test that wires its output itself.
    Device& Source();

private:
    Device* source_;
};

// A build context for one build of `mode` over width x height samples. The
// world is the square from (0, 0) to (1, 1) unless a test sets the fields
// itself. It records every progress report.
class TestContext : public BuildContext {
public:
    explicit TestContext(int32_t width = 4, int32_t height = 4, int32_t mode = ModeFull);

    struct Report {
        Device* device;
        int32_t done;
        int32_t total;
    };
    void ReportProgress(Device* device, int32_t done, int32_t total) override;

    std::vector<Report> reports;
    // Reports that came from a thread other than the one that made the
    // context: only the calling thread may call the host.
    int32_t otherThreadReports = 0;

private:
    std::thread::id thread_;
};

// Checks of a device's saved settings; each answers "" when the device
// passes, else the reason. Both make fresh devices of the type with the
// device's own factory and deleter (kit/DeviceType.h sets them).
//
// The device saves, a fresh device of its type loads that form, and saves
// the same bytes again.
std::string SavedFormRoundTrips(Device& device);
// A fresh device refuses the device's saved form cut short at every length,
// and the form under another type's tag. (A refused form may still have
// changed the fields read before the fault, as the kit's readers do.)
std::string RefusesDamagedForms(Device& device);

// Counts failed checks and prints each one; Result() is main's exit status.
class Checks {
public:
    // Fails, printing `what`, when ok is false; answers ok.
    bool That(bool ok, const std::string& what);
    // Passes on an empty reason; else fails, printing `what` and the reason.
    bool Passes(const std::string& reason, const std::string& what);
    // |got - want| <= tolerance.
    bool Near(float got, float want, float tolerance, const std::string& what);
    // The same number of samples, each within tolerance (0: the same bits).
    bool Near(const std::vector<float>& got, const std::vector<float>& want, float tolerance,
              const std::string& what);

    int32_t Failures() const { return failures_; }
    // Prints how many checks failed, or that all passed; 0 only when none
    // failed.
    int Result() const;

private:
    int32_t failures_ = 0;
};

}  // namespace testing
}  // namespace hxkit
