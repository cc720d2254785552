/*
 * Provides two source devices, one sending a number and one sending a point, each set by its own
 * parameters. A constructor fills in the factory, deleter, tag, ports and parameters; Compute then
 * puts the current parameter values into a new packet and stores it at output 0. The descriptor
 * list is read off live instances, so the constructors are the one place where a type's details
 * are written.
 */
#include "host/graph/HostDevices.h"

#include <cstring>
#include <new>

#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "kit/Services.h"

namespace host::graph {

namespace {

void AddFloat(Device& device, const char* name, float value, float minimum, float maximum,
              const char* description) {
    Parameter parameter(name, value, minimum, maximum, 0);
    device.AddParameter(parameter, 0);
    // The description is set on the device's own entry, found as the last one, so this must
    // directly follow AddParameter.
    device.parameters.Get(device.parameters.Count() - 1)->SetDescription(description);
}

// A new packet of `type` from the host, or null (a packet of another type is
// given back).
HXPacket* NewPacket(int32_t type) {
    // Goes through the kit's global services, which must be set before a device computes.
    HXPacket* packet = hxkit::gServices->CreatePacket(type);
    if (packet && packet->GetType() != type) {
        HXPacket::Release(packet);
        packet = nullptr;
    }
    return packet;
}

}  // namespace

ConstantDevice::ConstantDevice() {
    factory = &CreateConstant;
    deleter = &DeleteDevice;
    // Five bytes are the four letters and the closing zero, which code comparing tags as C strings
    // relies on.
    std::memcpy(tag, "HXCN", 5);
    SetupPorts(0, 1, PacketScalar);
    AddFloat(*this, "Value", 0.5f, 0.0f, 1.0f,
             "The value sent, as a fraction of the driven parameter's range "
             "(0 its minimum, 1 its maximum)");
}

ConstantDevice::~ConstantDevice() = default;
const char* ConstantDevice::GetName() { return "Constant"; }
const char* ConstantDevice::GetDescription() {
    return "Sends a constant value to drive a parameter of another device";
}

bool ConstantDevice::Compute(BuildContext* context) {
    HXPacket* packet = NewPacket(PacketScalar);
    // Without a packet nothing is stored, and false tells the caller so.
    if (!packet) return false;
    packet->Scalar()->value = GetFloatParameter("Value")->value.f;
    StoreData(packet, 0, context);
    return true;
}

PointDevice::PointDevice() {
    factory = &CreatePoint;
    deleter = &DeleteDevice;
    std::memcpy(tag, "HXPT", 5);
    SetupPorts(0, 1, PacketCoordinate);
    // The value is single precision: near the limits of this range neighbouring values lie 64
    // apart, while near 0.5 they are far finer.
    AddFloat(*this, "X", 0.5f, -1.0e9f, 1.0e9f, "World x of the point");
    AddFloat(*this, "Y", 0.5f, -1.0e9f, 1.0e9f, "World y of the point");
}

PointDevice::~PointDevice() = default;
const char* PointDevice::GetName() { return "Point"; }
const char* PointDevice::GetDescription() {
    return "Sends a point that moves the reference point of the device it feeds";
}

bool PointDevice::Compute(BuildContext* context) {
    HXPacket* packet = NewPacket(PacketCoordinate);
    if (!packet) return false;
    packet->Coordinate()->x = GetFloatParameter("X")->value.f;
    packet->Coordinate()->y = GetFloatParameter("Y")->value.f;
    StoreData(packet, 0, context);
    return true;
}

// With nothrow, running out of memory for the object gives null instead of an exception crossing
// the factory call.
Device* HX_CALL CreateConstant() { return new (std::nothrow) ConstantDevice(); }
Device* HX_CALL CreatePoint() { return new (std::nothrow) PointDevice(); }
void HX_CALL DeleteDevice(Device* device) { delete device; }

const std::vector<DeviceDescriptor>& Descriptors() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<DeviceDescriptor> descriptors = [] {
        std::vector<DeviceDescriptor> list;
        for (DeviceFactory make : {&CreateConstant, &CreatePoint}) {
            Device* device = make();
            // Zeroed first, because strncpy below copies at most one byte less than the array and
            // adds no end mark to a longer name.
            DeviceDescriptor d{};
            std::memcpy(d.tag, device->tag, sizeof(device->tag));
            d.factory = device->factory;
            d.deleter = device->deleter;
            std::strncpy(d.name, device->GetName(), sizeof(d.name) - 1);
            d.kind = device->GetKind();
            // Each sample device is released through its own deleter once its details have been
            // copied out.
            device->deleter(device);
            list.push_back(d);
        }
        return list;
    }();
    return descriptors;
}

}  // namespace host::graph
