// Device: construction and destruction, the base answers of the virtual
// table, box layout, labels, port sets, parameter editing, copying and the
// memory estimate. The build protocol is in BuildProtocol.cpp, the data flow
// in DataFlow.cpp, the saved forms in DeviceIO.cpp.
#include "contract/Device.h"

#include <climits>
#include <cstring>

#include "contract/HXPacket.h"
#include "contract/ProjectRecord.h"
#include "kit/Services.h"

namespace {

// Sets up a device and the ports it owns, and gives the default answers that device types can
// override. Ports are made with this device as owner and are deleted by it, either when the port
// set changes or in the destructor. Parameter edits end in one of two ways: acceptance invalidates
// everything downstream, while a change or a cancelled edit drops this device's mode 1 data and
// notifies the host. CopyFrom carries over settings but not links or results, and
// GetMemoryEstimate sizes the outputs from the project's current extent.
Port* NewPort(Device* owner, int32_t typeMask, int32_t portKind, const char* name) {
    Port* port = new Port();
    port->owner = owner;
    port->typeMask = typeMask;
    port->portKind = portKind;
    if (name) port->SetName(name);
    return port;
}

OutputPort* NewOutputPort(Device* owner, int32_t typeMask, const char* name) {
    OutputPort* port = new OutputPort();
    port->owner = owner;
    port->typeMask = typeMask;
    if (name) port->SetName(name);
    return port;
}

// Float to int32 by truncation toward zero, saturating instead of overflowing.
int32_t TruncateToInt(float value) {
    // Only NaN differs from itself, and converting it to an integer would be undefined.
    if (!(value == value)) return 0;
    // INT32_MAX has no exact float, so the test uses 2^31, the first float above the range.
    if (value >= 2147483648.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The whole mask is compared, so one with several bits set takes the default of 4 bytes. Three
// floats make the 12 bytes of the first case.
int32_t BytesPerSample(int32_t typeMask) {
    switch (typeMask) {
        case PacketThreeChannel: return 12;
        case 128: return 16;
        case 256: return 36;
        default: return 4;
    }
}

}  // namespace

// ---- lifecycle ------------------------------------------------------------------

Device::Device()
    : tag{},
      factory(nullptr),
      deleter(nullptr),
      project(nullptr),
      hostData{0, 0},
      enabled(true),
      bypass(false),
      keepOverride(0),
      parameters(),
      inputs(),
      outputs(),
      parameterPorts(),
      maskInput(nullptr),
      coordinateInput(nullptr),
      label{},
      builtFlags(0),
      coordinateMode(0),
      position{0.5f, 0.5f},
      maskSource{nullptr, nullptr, nullptr},
      deviceId(0) {
    // The parameter set needs its way back to the device; CopyFrom sets it again after assigning a
    // whole set.
    parameters.owner = this;
    // Five bytes take in the terminating zero after the four letters.
    std::memcpy(tag, "SPRK", 5);
    maskInput = NewPort(this, PacketHeightfield, 2, "Mask Input");
    coordinateInput = NewPort(this, PacketCoordinate, 2, "Coordinate Input");
}

// The device owns its ports, including the mask and coordinate inputs made by the constructor, so
// pointers to them held elsewhere end with it.
Device::~Device() {
    for (Port* port : inputs) delete port;
    for (OutputPort* port : outputs) delete port;
    delete maskInput;
    delete coordinateInput;
    for (Port* port : parameterPorts) delete port;
    maskInput = nullptr;
    coordinateInput = nullptr;
    // Swapping with an empty temporary frees the vector's storage, which clear() need not do.
    std::vector<Port*>().swap(inputs);
    std::vector<OutputPort*>().swap(outputs);
    std::vector<Port*>().swap(parameterPorts);
}

// ---- fixed answers --------------------------------------------------------------

int32_t Device::GetColor() { return 0x7F7F7F; }

// Grows by 7 per parameter from a base of 44, with a minimum of 64: two parameters give 58 and so
// 64, three give 65.
int32_t Device::GetWidth() {
    const int32_t width = 7 * parameters.Count() + 44;
    return width > 64 ? width : 64;
}

// The side with more ports sets the height: one port gives 12, raised to 14, plus 10 for 24; three
// ports give 36 + 10 = 46.
int32_t Device::GetHeight() {
    const int32_t ports = InputCount() > OutputCount() ? InputCount() : OutputCount();
    const int32_t height = 12 * ports;
    return (height > 14 ? height : 14) + 10;
}

const char* Device::GetDescription() { return "This part can never be instanced"; }

// Fills the whole array, with zeros after the text, so no remains of a longer label survive. Text
// that is too long is cut to leave room for the final zero, and null empties the label, after
// which GetLabel falls back to GetName.
void Device::SetLabel(const char* text) {
    size_t i = 0;
    if (text) {
        for (; i < sizeof(label) && text[i] != '\0'; ++i) label[i] = text[i];
    }
    for (; i < sizeof(label); ++i) label[i] = '\0';
    label[sizeof(label) - 1] = '\0';
}

const char* Device::GetLabel() { return label[0] != '\0' ? label : GetName(); }

const char* Device::GetName() { return "Unknown Device"; }

const char* Device::GetInputName(int32_t index) {
    Port* port = index >= 0 ? GetInput(index) : nullptr;
    return port ? port->name : "Primary Input";
}

const char* Device::GetOutputName(int32_t index) {
    OutputPort* port = index >= 0 ? GetOutput(index) : nullptr;
    return port ? port->name : "Primary Output";
}

int32_t Device::Hook15() { return 0; }
void Device::Hook16(void*, void*, void*) {}
bool Device::Hook24(void*) { return false; }
int32_t Device::Hook25() { return 0; }
int32_t Device::Hook26(void*) { return 0; }
int32_t Device::Hook27(int32_t x) { return x; }
bool Device::Flag32(void*) { return false; }
bool Device::Flag33() { return false; }
bool Device::Flag34() { return true; }
bool Device::Flag35() { return false; }
bool Device::Flag36() { return true; }
bool Device::Flag37() { return true; }
bool Device::UsesMask() { return true; }
bool Device::Flag39() { return false; }
bool Device::Flag40() { return false; }
bool Device::Flag41() { return false; }
bool Device::Flag42() { return true; }

// ---- host interaction -----------------------------------------------------------

bool Device::EditParameters() {
    GlobalAccess* services = hxkit::gServices;
    if (!services || !services->EditDeviceParameters) return false;
    // Taken before the host opens the edit, because the host works on the device's own parameters
    // and a cancel must bring back the old values.
    ParameterSet snapshot = parameters;
    const int32_t answer = services->EditDeviceParameters(this);
    bool result = false;
    if (answer == 1) {
        ParametersAccepted();
        result = true;
    } else if (answer == -1) {
        // The old values are restored before ParametersChanged tells the host, so that it sees
        // those and not the abandoned ones. An answer other than 1 or -1 keeps the edited values
        // and returns false.
        parameters = snapshot;
        Invalidate(1);
        ParametersChanged();
    }
    return result;
}

void Device::RunDeviceAction() {
    GlobalAccess* services = hxkit::gServices;
    if (services && services->DeviceAction) services->DeviceAction(this);
}

// Drops only this device's mode 1 data; full results and the devices downstream stay until the
// parameters are accepted.
void Device::ParametersChanged() {
    Invalidate(1);
    GlobalAccess* services = hxkit::gServices;
    if (services && services->DeviceChanged) services->DeviceChanged(this);
}

void Device::ParametersAccepted() { InvalidateDownstream(); }

// ---- ports ----------------------------------------------------------------------

Port* Device::GetInput(int32_t index) {
    if (index < 0 || index >= InputCount()) return nullptr;
    return inputs[static_cast<size_t>(index)];
}

OutputPort* Device::GetOutput(int32_t index) {
    if (index < 0 || index >= OutputCount()) return nullptr;
    return outputs[static_cast<size_t>(index)];
}

Port* Device::GetParameterPort(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= parameterPorts.size()) return nullptr;
    return parameterPorts[static_cast<size_t>(index)];
}

// Replaces both port sets, and with them their links. The old ports are disconnected while they
// still exist, then deleted. A negative count is refused before anything is touched.
void Device::SetupPorts(int32_t inputCount, int32_t outputCount, int32_t typeMask) {
    if (inputCount < 0 || outputCount < 0) return;  // caller error: keep the ports
    for (Port* port : inputs) {
        if (!port) continue;
        port->Disconnect(nullptr);
        delete port;
    }
    for (OutputPort* port : outputs) {
        if (!port) continue;
        port->Disconnect(nullptr);
        delete port;
    }
    // The deleted pointers are overwritten with null before new ports are created, so the lists
    // hold no stale pointers while they are being filled.
    inputs.assign(static_cast<size_t>(inputCount), nullptr);
    outputs.assign(static_cast<size_t>(outputCount), nullptr);
    for (Port*& port : inputs) port = NewPort(this, typeMask, 0, "Primary Input");
    for (OutputPort*& port : outputs) port = NewOutputPort(this, typeMask, "Primary Output");
}

void Device::AddPort(void* /*ignored*/, int32_t direction, int32_t typeMask, int32_t index) {
    if (direction == DirectionInput) {
        const int32_t count = InputCount();
        // -1 means append. With two inputs the valid places are 0, 1 and 2, where 2 does the same
        // as -1; inserting earlier moves the later ports up by one index.
        if (index == -1) index = count;
        if (index < 0 || index > count) return;  // caller error: refused
        inputs.insert(inputs.begin() + index, NewPort(this, typeMask, 0, nullptr));
    } else if (direction == DirectionOutput) {
        const int32_t count = OutputCount();
        if (index == -1) index = count;
        if (index < 0 || index > count) return;
        outputs.insert(outputs.begin() + index, NewOutputPort(this, typeMask, nullptr));
    }
}

// Later ports move down by one, so indices held by a caller may then name another port. Unlike in
// AddPort, -1 is refused here.
void Device::RemovePort(int32_t direction, int32_t index) {
    if (direction == DirectionInput) {
        if (index < 0 || index >= InputCount()) return;  // caller error: refused
        Port* port = inputs[static_cast<size_t>(index)];
        if (port) port->Disconnect(nullptr);
        delete port;
        inputs.erase(inputs.begin() + index);
    } else if (direction == DirectionOutput) {
        if (index < 0 || index >= OutputCount()) return;
        OutputPort* port = outputs[static_cast<size_t>(index)];
        if (port) port->Disconnect(nullptr);
        delete port;
        outputs.erase(outputs.begin() + index);
    }
}

// ---- copying and estimates ------------------------------------------------------

void Device::CopyFrom(Device* other) {
    if (!other || other == this) return;
    hostData[0] = other->hostData[0];
    hostData[1] = other->hostData[1];
    // No packets are copied, so the device must not claim to be built.
    builtFlags = 0;
    std::memcpy(label, other->label, sizeof(label));
    label[sizeof(label) - 1] = '\0';
    parameters = other->parameters;
    // The set must refer to this device and not to the one it was copied from.
    parameters.owner = this;
    // Devices of one type have the same parameter ports; a mismatch updates
    // only the ports both have.
    const size_t shared = other->parameterPorts.size() < parameterPorts.size() ? other->parameterPorts.size()
                                                                                : parameterPorts.size();
    for (size_t i = 0; i < shared; ++i) {
        Port* mine = parameterPorts[i];
        Port* theirs = other->parameterPorts[i];
        if (!mine || !theirs) continue;
        mine->owner = this;
        mine->typeMask = theirs->typeMask;
        mine->portKind = theirs->portKind;
        mine->SetName(theirs->name);
        // Packets waiting here were made for the former settings, so they are dropped in all
        // modes.
        mine->ReleaseSlots(-1);
    }
    project = other->project;
    enabled = other->enabled;
    bypass = other->bypass;
    keepOverride = other->keepOverride;
    coordinateMode = other->coordinateMode;
    position[0] = other->position[0];
    position[1] = other->position[1];
}

// The result is in kilobytes. With resolution 1024 and a span of 200 by 100 the grid is 1024 by
// 512, or 512 units of 1024 samples; an output with 12 bytes per sample and one consumer then
// counts 2 * 512 * 12 = 12288.
int32_t Device::GetMemoryEstimate() {
    // Without a project (or without extents) there is no world to size.
    if (!project) return 0;
    const auto* base = static_cast<const unsigned char*>(project);
    WorldExtent* first = nullptr;
    WorldExtent* last = nullptr;
    int32_t current = 0;
    std::memcpy(&first, base + offsetof(ProjectRecordLayout, extentsFirst), sizeof(first));
    std::memcpy(&last, base + offsetof(ProjectRecordLayout, extentsLast), sizeof(last));
    std::memcpy(&current, base + offsetof(ProjectRecordLayout, currentExtent), sizeof(current));
    if (!first || !last) return 0;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(first);
    const uintptr_t end = reinterpret_cast<uintptr_t>(last);
    if (end <= begin) return 0;
    const size_t count = (end - begin) / sizeof(WorldExtent);
    if (count == 0) return 0;
    // An index outside the list falls back to the first extent.
    const size_t index = (current < 0 || static_cast<size_t>(current) >= count) ? 0 : static_cast<size_t>(current);
    const unsigned char* entry = reinterpret_cast<const unsigned char*>(first) + index * sizeof(WorldExtent);
    float x0, y0, x1, y1;
    int32_t resolution;
    std::memcpy(&x0, entry + offsetof(WorldExtent, x0), 4);
    std::memcpy(&y0, entry + offsetof(WorldExtent, y0), 4);
    std::memcpy(&x1, entry + offsetof(WorldExtent, x1), 4);
    std::memcpy(&y1, entry + offsetof(WorldExtent, y1), 4);
    std::memcpy(&resolution, entry + offsetof(WorldExtent, resolution), 4);

    const float spanX = x1 - x0;
    const float spanY = y1 - y0;
    const float maxSpan = spanX > spanY ? spanX : spanY;
    const float res = static_cast<float>(resolution);
    // The longer side gets the full resolution and the other a proportional share.
    float fx = res * spanX / maxSpan;
    float fy = res * spanY / maxSpan;
    fx = fx > 2.0f ? fx : 2.0f;  // NaN gives 2 as well
    fy = fy > 2.0f ? fy : 2.0f;
    const int64_t samplesX = TruncateToInt(fx);
    const int64_t samplesY = TruncateToInt(fy);
    // Two saturated 31-bit factors still fit in 64 bits. The division rounds down, so a grid of
    // fewer than 1024 samples counts as 0.
    int64_t kb = samplesX * samplesY / 1024;
    if (kb > INT32_MAX) kb = INT32_MAX;

    int64_t total = 0;
    for (OutputPort* port : outputs) {
        if (!port) continue;
        // One clone per consumer, plus the packet that the output itself holds.
        const int64_t links = static_cast<int64_t>(port->consumers.size()) + 1;
        total += links * kb * BytesPerSample(port->typeMask);
        // Checked after each port, so the sum is capped before further ports are added.
        if (total > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int32_t>(total);
}
