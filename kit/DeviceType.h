// What the kit does for every device type, so that a device's own file holds
// only what is its own: the factory and the deleter the host creates and
// destroys devices with, and DeviceType, the class a concrete device derives
// from:
//
//   class Inverter : public hxkit::DeviceType<Inverter, Filter> { ... };
//   Inverter::Inverter() : DeviceType("EXIV") { ...ports, parameters... }
//
// DeviceType<Self, Kind> (Kind one of Filter, Generator, Output) stores the
// tag, the factory of Self and the shared deleter in the device, and saves
// and loads the settings inside the envelope of the device's tag
// (kit/SavedForm.h). It adds no data member and no virtual operation: the
// device keeps its kind's layout and slot table.
#pragma once

#include <cstring>
#include <type_traits>

#include "contract/DeviceDescriptor.h"
#include "kit/Kinds.h"
#include "kit/Output.h"
#include "kit/SavedForm.h"

namespace hxkit {

// Sets the three padding bytes after the device's tag to zero, so that the
// 8-byte tag field that GetDevPlugin copies is the same on every call.
void ZeroTagPadding(Device& device);

// The factory of device type T: a new T on the plug-in's heap with its tag
// padding zeroed, or null when memory runs out or the constructor throws.
// No exception leaves it.
template <class T>
Device* HX_CALL Create() noexcept {
    static_assert(std::is_base_of<Device, T>::value, "a device type derives from Device");
    Device* device = nullptr;
    try {
        device = new T();
    } catch (...) {
        return nullptr;
    }
    ZeroTagPadding(*device);
    return device;
}

// The deleter of every device type: runs the virtual destructor and frees
// the device on the plug-in's heap; null does nothing. No exception leaves
// it.
void HX_CALL DeleteDevice(Device* device) noexcept;

// The base of a device type: Self is the device's own class, Kind one of
// Filter, Generator and Output. It gives the type its factory and deleter
// and its enveloped settings, and adds nothing to the layout.
template <class Self, class Kind>
class DeviceType : public Kind {
public:
    // Slot 0, first as in every interface class: nothing of its own.
    ~DeviceType() override = default;
    // Slot 1: false unless the stream starts with this device's tag; then
    // the result of reading the settings form.
    bool Load(std::istream& in) override { return LoadEnveloped(*this, in); }
    // Slot 2: the tag, the envelope version and the settings form; true.
    bool Save(std::ostream& out) override { return SaveEnveloped(*this, out); }

protected:
    // `deviceTag`: four letters.
    explicit DeviceType(const char (&deviceTag)[5]) {
        static_assert(sizeof(DeviceType) == sizeof(Kind), "DeviceType adds no data member");
        std::memcpy(this->tag, deviceTag, sizeof deviceTag);
        this->factory = &Create<Self>;
        this->deleter = &DeleteDevice;
    }
};

}  // namespace hxkit
