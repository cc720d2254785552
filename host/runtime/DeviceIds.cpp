/*
 * Hands out process-wide identifiers from one counter, which only grows.
 */
#include "host/runtime/DeviceIds.h"

#include <mutex>

#include "host/runtime/HostLock.h"

namespace host::runtime {

DeviceIds& DeviceIds::Instance() {
    static DeviceIds ids;
    return ids;
}

int32_t DeviceIds::Next() {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    return ++last_;
}

void DeviceIds::Reserve(int32_t id) {
    std::lock_guard<std::recursive_mutex> hold(HostLock());
    // A lower identifier changes nothing: after Reserve(7), Reserve(3) leaves 8 as the next.
    if (id > last_) last_ = id;
}

}  // namespace host::runtime
