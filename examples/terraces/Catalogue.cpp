// PROVISIONAL: replaced by the kit's catalogue helper.
#include <cstring>
#include <new>

#include "Terrace.h"
#include "contract/GlobalAccess.h"

namespace {
// Gives null when the allocation fails, which GetDevPlugin answers with false.
Device* HX_CALL CreateTerrace() { return new (std::nothrow) Terrace(); }
void HX_CALL DeleteDevice(Device* device) { delete device; }
}  // namespace

extern "C" {
HX_EXPORT void HX_CALL SetupGlobalAccess(GlobalAccess* table) { hxkit::gServices = table; }
HX_EXPORT int32_t HX_CALL GetHeaderVersion() { return kHeaderVersion; }
HX_EXPORT bool HX_CALL GetDevPlugin(int32_t index, DeviceDescriptor* out) {
    if (!out || index != 0) return false;
    // Filled here and copied to out only at the end, so a failed allocation leaves the caller's
    // record untouched.
    DeviceDescriptor local;
    std::memset(&local, 0, sizeof local);
    Device* device = CreateTerrace();
    if (!device) return false;
    std::memcpy(local.tag, device->tag, 5);
    local.factory = &CreateTerrace;
    local.deleter = &DeleteDevice;
    // strncpy adds no terminator when the name fills the space; the last byte, still zero from the
    // memset, ends it.
    std::strncpy(local.name, device->GetName(), sizeof local.name - 1);
    local.kind = KindFilter;
    delete device;
    std::memcpy(out, &local, sizeof local);
    return true;
}
}
