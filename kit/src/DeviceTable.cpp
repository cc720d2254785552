// GetDevPlugin's answer for one catalogue entry (kit/DeviceTable.h).
#include "kit/DeviceTable.h"

#include <cstring>

namespace hxkit {

bool DescribeEntry(const DeviceTableEntry* entries, int32_t count, int32_t index, DeviceDescriptor* out) {
    if (!out || !entries || index < 0 || index >= count) return false;
    const DeviceTableEntry& entry = entries[index];

    // Every byte zero: tag, name and spareText empty, factory and deleter
    // null, kind 0, and the spare members the catalogue leaves alone come
    // out as 0 rather than as stack garbage.
    DeviceDescriptor local;
    std::memset(&local, 0, sizeof local);

    Device* device = entry.factory ? entry.factory() : nullptr;
    if (!device) return false;

    // The whole 8-byte tag field of the device: four letters, the NUL and
    // the padding up to `factory`.
    HX_LAYOUT_BEGIN
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(device);
    std::memcpy(local.tag, bytes + offsetof(Device, tag), sizeof local.tag);
    HX_LAYOUT_END
    local.factory = device->factory;
    local.deleter = device->deleter;
    const char* name = device->GetName();
    if (name) {
        std::size_t length = std::strlen(name);
        if (length > sizeof local.name - 1) length = sizeof local.name - 1;
        std::memcpy(local.name, name, length);
        local.name[length] = '\0';
    }
    local.kind = entry.kind;

    DeleteDevice(device);

    std::memcpy(out, &local, sizeof local);
    return true;
}

}  // namespace hxkit
