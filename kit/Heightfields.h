// Making a fresh heightfield for a build, as generators do.
#pragma once

#include "contract/Abi.h"

namespace hxkit {

// Asks the host for a new heightfield packet (type 4) and gives it the six
// geometry words of the build context, with fresh storage for every sample.
// The caller owns the one reference of the result. Null when the host gives
// no packet or one of another type (that one is released), or when the plane
// cannot be written safely: too large for the host's 32-bit byte count, no
// storage from the host, or rows not laid out back to back.
HXPacket* CreateHeightfield(BuildContext* context);

}  // namespace hxkit
