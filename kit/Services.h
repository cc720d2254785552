// The kit's one pointer to the host services table: the plug-in's
// SetupGlobalAccess stores it, and the kit calls the host only through it.
// A host that links the kit itself (for devices of its own) sets its own
// copy.
#pragma once

#include "contract/GlobalAccess.h"

namespace hxkit {
// The host's services table, set by SetupGlobalAccess.
extern GlobalAccess* gServices;
}  // namespace hxkit
