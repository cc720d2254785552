/*
 * Provides one recursive mutex, made on first use, for the process.
 */
#include "host/runtime/HostLock.h"

namespace host::runtime {

std::recursive_mutex& HostLock() {
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace host::runtime
