// The shared deleter and the tag padding of kit/DeviceType.h.
#include "kit/DeviceType.h"

namespace hxkit {

void ZeroTagPadding(Device& device) {
    HX_LAYOUT_BEGIN
    constexpr std::size_t kTagField = offsetof(Device, factory) - offsetof(Device, tag);
    static_assert(kTagField == 8, "the tag field is 8 bytes");
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&device);
    std::memset(bytes + offsetof(Device, tag) + sizeof device.tag, 0, kTagField - sizeof device.tag);
    HX_LAYOUT_END
}

void HX_CALL DeleteDevice(Device* device) noexcept {
    try {
        delete device;
    } catch (...) {
        // Only a destructor declared noexcept(false) can get here; the
        // object is freed all the same, and the exception stops here.
    }
}

}  // namespace hxkit
