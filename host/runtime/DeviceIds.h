// The identifiers the services table's NewDeviceId hands out: 1, 2, 3, ...,
// never one a restored device already holds. One set per process, under
// HostLock().
#pragma once

#include <cstdint>

namespace host::runtime {

class DeviceIds {
public:
    static DeviceIds& Instance();

    // A fresh identifier.
    int32_t Next();
    // The last identifier handed out or reserved.
    int32_t Last() const { return last_; }
    // Marks an identifier as taken (a device restored from saved settings
    // keeps its own), so that Next never hands it out again.
    void Reserve(int32_t id);

private:
    DeviceIds() = default;
    int32_t last_ = 0;
};

}  // namespace host::runtime
