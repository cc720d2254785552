// The feeder, the build context and the checks of a device under test.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "contract/ProjectRecord.h"
#include "kit/Kinds.h"
#include "kit/Output.h"
#include "kit/testing/DeviceTest.h"

namespace hxkit {
namespace testing {
namespace {

// The device behind a feeder: a generator with one output of every packet
// type, which computes nothing of its own.
class FeederDevice : public Generator {
public:
    // The one output carries the bits of all five packet types, so that a single feeder can serve
    // a heightfield input as well as a parameter port.
    FeederDevice() { SetupPorts(0, 1, PacketParameter | PacketScalar | PacketHeightfield | PacketThreeChannel |
                                          PacketCoordinate); }
    const char* GetName() override { return "Input Feeder"; }
    // Answers false because packets reach the fed device through InputFeeder::Feed, not through a
    // build of this device.
    bool Compute(BuildContext*) override { return false; }
};

// The project record of devices fed through a parameter port: no world
// extents and no connection records (the kit then has nothing to retire).
void* StandInProject() {
    // Static, so that the pointer left in a device stays good after its feeder is gone; all
    // devices given it share this one record.
    static ProjectRecordLayout record{};
    return &record;
}

// The mode is used as an array index in OutputPacket, so it has to be checked first.
bool ValidMode(int32_t mode) { return mode >= ModeFull && mode <= ModeThird; }

// Fresh devices of `device`'s type, made and destroyed as the host does.
struct Fresh {
    // Without a factory the device stays null, which callers must test before use.
    explicit Fresh(Device& of) : deleter(of.deleter), device(of.factory ? of.factory() : nullptr) {}
    ~Fresh() {
        if (device && deleter) deleter(device);
    }
    // A copy would delete the same device a second time.
    Fresh(const Fresh&) = delete;
    Fresh& operator=(const Fresh&) = delete;
    DeviceDeleter deleter;
    Device* device;
};

// bytes receives whatever was written, even when Save answers false.
bool SaveTo(Device& device, std::string& bytes) {
    std::ostringstream out;
    const bool ok = device.Save(out);
    bytes = out.str();
    return ok;
}

}  // namespace

// Null stands for a mode out of range, an output the device does not have, or a slot with no
// packet in it.
HXPacket* OutputPacket(Device& device, int32_t output, int32_t mode) {
    if (!ValidMode(mode)) return nullptr;
    // An Output device keeps its packets in outputBuffers instead of in an output port, so it is
    // asked first and answers for output 0 only.
    if (auto* kept = dynamic_cast<Output*>(&device)) return output == 0 ? kept->outputBuffers[mode] : nullptr;
    OutputPort* port = device.GetOutput(output);
    return port ? port->slots[mode] : nullptr;
}

std::vector<float> OutputSamples(Device& device, int32_t output, int32_t mode) {
    return Samples(OutputPacket(device, output, mode));
}

InputFeeder::InputFeeder() : source_(new FeederDevice()) {}

// The connection has to go before the source does, or the fed device's port would be left tied to
// a deleted output.
InputFeeder::~InputFeeder() {
    Disconnect();
    delete source_;
}

Device& InputFeeder::Source() { return *source_; }

bool InputFeeder::ConnectInput(Device& device, int32_t index) {
    Port* input = device.GetInput(index);
    if (!input) return false;
    // The old connection is dropped before the new one is tried, so a refused Connect leaves the
    // input unconnected.
    if (input->GetConnection()) input->Disconnect(nullptr);
    return source_->GetOutput(0)->Connect(input);
}

// The parameter's index is also the index of its port. False means an unknown name, no port, or a
// refused connection.
bool InputFeeder::ConnectParameter(Device& device, const char* parameterName) {
    const int32_t index = device.parameters.Find(parameterName);
    Port* port = index >= 0 ? device.GetParameterPort(index) : nullptr;
    if (!port) return false;
    if (!device.project) device.project = StandInProject();
    if (port->GetConnection()) port->Disconnect(nullptr);
    return source_->GetOutput(0)->Connect(port);
}

void InputFeeder::Feed(HXPacket* packet, int32_t mode) { source_->GetOutput(0)->Distribute(mode, packet); }

void InputFeeder::Disconnect() { source_->GetOutput(0)->Disconnect(nullptr); }

// The constructing thread becomes the one whose progress reports are recorded, so make the context
// on the thread that runs the build.
TestContext::TestContext(int32_t width, int32_t height, int32_t buildMode) : thread_(std::this_thread::get_id()) {
    mode = buildMode;
    this->width = width;
    this->height = height;
    extentX = 1.0f;
    extentY = 1.0f;
}

void TestContext::ReportProgress(Device* device, int32_t done, int32_t total) {
    if (std::this_thread::get_id() != thread_) {
        ++otherThreadReports;  // not recorded: the list is the calling thread's
        return;
    }
    reports.push_back(Report{device, done, total});
}

// Saves, loads into a fresh device and saves again, then compares the two byte strings. An empty
// answer means success. State that Save leaves out goes unnoticed, since both forms lack it.
std::string SavedFormRoundTrips(Device& device) {
    std::string bytes;
    if (!SaveTo(device, bytes)) return "Save answered false";
    Fresh fresh(device);
    if (!fresh.device) return "the device has no factory (derive it from hxkit::DeviceType)";
    std::istringstream in(bytes);
    if (!fresh.device->Load(in)) return "a fresh device refused the saved form";
    std::string again;
    SaveTo(*fresh.device, again);
    if (again != bytes)
        return "saved again, the form differs (" + std::to_string(bytes.size()) + " bytes, then " +
               std::to_string(again.size()) + ")";
    return "";
}

// Tries one form with a foreign tag and every shorter cut of the real one. A 20-byte form gives 21
// attempts: the foreign one, then lengths 0 to 19. Load must answer false to each.
std::string RefusesDamagedForms(Device& device) {
    std::string bytes;
    if (!SaveTo(device, bytes)) return "Save answered false";
    if (bytes.size() < 4) return "the saved form is shorter than a tag";
    std::string foreign = bytes;
    // The replacement must differ from the device's own tag, so a device tagged ZZZZ gets YYYY.
    std::memcpy(&foreign[0], std::strncmp(bytes.data(), "ZZZZ", 4) == 0 ? "YYYY" : "ZZZZ", 4);
    std::vector<std::string> damaged{foreign};
    for (size_t length = 0; length < bytes.size(); ++length) damaged.push_back(bytes.substr(0, length));
    for (const std::string& form : damaged) {
        // Each form gets a new device, so that nothing a refused Load left behind can affect the
        // next attempt.
        Fresh fresh(device);
        if (!fresh.device) return "the device has no factory (derive it from hxkit::DeviceType)";
        std::istringstream in(form);
        if (fresh.device->Load(in))
            return &form == &damaged.front() ? "the form under another tag was taken"
                                             : "the form cut to " + std::to_string(form.size()) + " bytes was taken";
    }
    return "";
}

bool Checks::That(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        ++failures_;
    }
    return ok;
}

// Takes the answers of SavedFormRoundTrips, RefusesDamagedForms and TestServices::Leaks, where an
// empty string is a pass and any other text is the reason for failure.
bool Checks::Passes(const std::string& reason, const std::string& what) {
    return That(reason.empty(), reason.empty() ? what : what + ": " + reason);
}

bool Checks::Near(float got, float want, float tolerance, const std::string& what) {
    // Tolerance 0 compares bits: 0.0 and -0.0 differ, while a NaN matches the same NaN. With any
    // other tolerance a NaN fails, because its comparison is false.
    const bool ok = tolerance == 0.0f ? std::memcmp(&got, &want, sizeof got) == 0 : std::fabs(got - want) <= tolerance;
    char numbers[96];
    // Nine significant digits are enough to tell any two different floats apart.
    std::snprintf(numbers, sizeof numbers, " (%.9g, expected %.9g)", static_cast<double>(got),
                  static_cast<double>(want));
    return That(ok, what + numbers);
}

bool Checks::Near(const std::vector<float>& got, const std::vector<float>& want, float tolerance,
                  const std::string& what) {
    if (got.size() != want.size())
        return That(false, what + " (" + std::to_string(got.size()) + " samples, expected " +
                               std::to_string(want.size()) + ")");
    for (size_t i = 0; i < got.size(); ++i) {
        const bool ok = tolerance == 0.0f ? std::memcmp(&got[i], &want[i], sizeof(float)) == 0
                                          : std::fabs(got[i] - want[i]) <= tolerance;
        // Stops at the first differing sample and lets the single-value Near print and count it,
        // so one bad vector counts as one failure.
        if (!ok) return Near(got[i], want[i], tolerance, what + ", sample " + std::to_string(i));
    }
    return true;
}

// The return value is meant as the exit code of the test program.
int Checks::Result() const {
    if (failures_) {
        std::printf("%d checks failed\n", static_cast<int>(failures_));
        return 1;
    }
    std::printf("all checks passed\n");
    return 0;
}

}  // namespace testing
}  // namespace hxkit
