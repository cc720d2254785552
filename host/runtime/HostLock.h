// One lock over the host's process-wide bookkeeping (sample blocks, packets,
// identifiers, the plug-in's reports), so that graphs can be built on two
// threads at once. Held only inside the host's own functions, never around
// a call into the plug-in.
#pragma once

#include <mutex>

namespace host::runtime {

std::recursive_mutex& HostLock();

}  // namespace host::runtime
