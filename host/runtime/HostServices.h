// The host's services table: the entries a plug-in calls, each a plain
// function that hands its work to the part of the host that does it (sample
// blocks, packets, device identifiers, the plug-in's reports, the pager's
// budget). One table per process; pagingFolder is kept by the page files.
#pragma once

#include <cstdint>
#include <functional>

#include "contract/GlobalAccess.h"

namespace host::runtime {

class HostServices {
public:
    static HostServices& Instance();

    // The table handed to SetupGlobalAccess. Entries 22 and 24 are null
    // until an editor or an action is set.
    GlobalAccess* Table() { return &table_; }

    // The parameter editor behind EditDeviceParameters; an empty function
    // leaves the entry null.
    void SetEditor(std::function<int32_t(Device*)> editor);
    // The action behind DeviceAction; an empty function leaves it null.
    void SetDeviceAction(std::function<void(Device*)> action);

private:
    HostServices();
    // AllocMemory makes room under the pager's budget first, so that what
    // the plug-in and the host's own packets allocate counts alike.
    static void* HX_CALL AllocMemory(uint32_t size);
    static void HX_CALL FreeMemory(void* block);
    static HXPacket* HX_CALL CreatePacket(int32_t type);
    static int32_t HX_CALL NewDeviceId();
    static void HX_CALL DeviceChanged(Device* device);
    static void HX_CALL ReportError(int32_t zero, const char* text);
    static int32_t HX_CALL EditDeviceParameters(Device* device);
    static void HX_CALL DeviceAction(Device* device);

    GlobalAccess table_{};
    std::function<int32_t(Device*)> editor_;
    std::function<void(Device*)> action_;
};

}  // namespace host::runtime
