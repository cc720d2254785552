// A plug-in's device table: one entry per device type, in the host's index
// order, and the answer GetDevPlugin gives for an index (the catalogue the
// host reads). The build makes a plug-in's C++ table (hxplugin::kDeviceTable)
// from its device table file, one hxkit::EntryOf<Class>() per line, so a
// plug-in's exports only forward:
//
//   GetDevPlugin(index, out) { return hxkit::DescribeEntry(kDeviceTable, count, index, out); }
#pragma once

#include <type_traits>

#include "contract/DeviceDescriptor.h"
#include "kit/DeviceType.h"

namespace hxkit {

// The kind code of device type T, from the kind it derives from.
template <class T>
constexpr int32_t KindOf() {
    static_assert(std::is_base_of<Filter, T>::value || std::is_base_of<Generator, T>::value ||
                      std::is_base_of<Output, T>::value,
                  "a device type derives from Filter, Generator or Output");
    return std::is_base_of<Filter, T>::value      ? KindFilter
           : std::is_base_of<Generator, T>::value ? KindGenerator
                                                  : KindOutput;
}

// One entry of a plug-in's device table: the factory GetDevPlugin makes its
// temporary device with, and the kind code it reports.
struct DeviceTableEntry {
    DeviceFactory factory;  // makes a device of the type
    int32_t kind;           // the kind code it reports (DeviceKind)
};

// The entry of device type T (its factory, its kind).
template <class T>
constexpr DeviceTableEntry EntryOf() {
    return {&Create<T>, KindOf<T>()};
}

// Fills *out for entries[index] as GetDevPlugin must: a temporary device
// made by the entry's factory gives its whole 8-byte tag field, factory,
// deleter and name (cut to 63 bytes), the entry gives the kind, every other
// byte is zero, and the device is destroyed again. False, with *out
// untouched, for a null out, an index outside 0 to count - 1, or a factory
// that answers null.
bool DescribeEntry(const DeviceTableEntry* entries, int32_t count, int32_t index, DeviceDescriptor* out);

}  // namespace hxkit
