// The masking step both kinds of ApplyMask share.
#pragma once

#include <cstdint>

class Device;
class HXPacket;

namespace hxkit::detail {

// Blends `result` towards `base` by the mask waiting on the device's mask
// port, read where it waits: the blend only reads it, on the calling thread,
// before anything else can reach the port, so no copy is made. In the full
// build the read marks it in use (so it is in memory); the mark is cleared
// after the blend, so the pager may page it out again like any result
// waiting on a port.
void BlendWithWaitingMask(Device& device, HXPacket* result, HXPacket* base, int32_t mode);

}  // namespace hxkit::detail
