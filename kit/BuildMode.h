// Which build modes own a slot in every port and output buffer: full,
// preview and the third. ModeAll is only an argument ("every mode") of
// Invalidate and the port operations, never a slot of its own. The kit and
// a host check a mode with this before they index a slot by it.
#pragma once

#include <cstdint>

#include "contract/BuildContext.h"

namespace hxkit {

// True for ModeFull, ModePreview and ModeThird; false for ModeAll and every
// other value.
constexpr bool ValidMode(int32_t mode) { return mode >= ModeFull && mode <= ModeThird; }

}  // namespace hxkit
