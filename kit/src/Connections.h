// The kit's side of the host's connection registry (contract/ProjectRecord.h):
// the ports retire a link there when they drop it.
#pragma once

#include "contract/ProjectRecord.h"

// Retires the first active record linking a and b (either order): marks it
// inactive, clears its ports, drops tags no other active record uses, and
// empties its tags. False when there is no such record.
namespace hxkit {
bool RetireConnection(void* project, Port* a, Port* b);
}  // namespace hxkit
