// Heightfields for devices: a fresh one for a build, as generators make
// them, and the samples of one delivered to an input, as filters work on them.
#pragma once

#include "contract/Abi.h"

namespace hxkit {

// The most samples a heightfield may have: the host counts the bytes of its
// samples in 32 bits.
constexpr int32_t kMaxSamples = static_cast<int32_t>(UINT32_MAX / sizeof(float));

// Asks the host for a new heightfield packet (type 4) and gives it the six
// geometry words of the build context, with fresh storage for every sample.
// The caller owns the one reference of the result. Null when the host gives
// no packet or one of another type (that one is released), or when the plane
// cannot be written safely: too large for the host's 32-bit byte count, no
// storage from the host, or rows not laid out back to back.
HXPacket* CreateHeightfield(BuildContext* context);

// The samples of a heightfield packet as one flat run, to work on in place:
// `samples` and `count`, which is width * height as a 32-bit product
// (wrapping as the host's does; rowStride is not consulted), or 0 when that
// is not positive or the packet has no samples. False, with `samples` null
// and `count` 0, when the product is past kMaxSamples: no sound packet is
// that large, and a device refuses it rather than run past its end.
bool HeightfieldSamples(HXPacket* packet, float*& samples, int32_t& count);

}  // namespace hxkit
