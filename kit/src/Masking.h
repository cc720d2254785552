// The masking step both kinds of ApplyMask share.
#pragma once

#include <cstdint>

class Device;
class HXPacket;

namespace hxkit::detail {

// Blends `result` towards `base` by a copy of the mask waiting on the
// device's mask port (GetMaskPacket: in the full build the read marks the
// waiting mask in use), and releases the copy. Nothing when no mask waits.
void BlendWithWaitingMask(Device& device, HXPacket* result, HXPacket* base, int32_t mode);

}  // namespace hxkit::detail
