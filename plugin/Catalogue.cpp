// The plug-in's outer surface: the three exports. GetDevPlugin answers from
// hxplugin::kCatalogue, which the build makes from the catalogue table
// (plugin/catalogue.txt) together with the toolbar bitmap, so that the table
// is the one list of the plug-in's device types.
#include <cstring>

#include "CatalogueTable.h"
#include "contract/Device.h"
#include "kit/Services.h"

namespace hxplugin {
namespace {
constexpr int32_t kCatalogueSize = static_cast<int32_t>(sizeof(kCatalogue) / sizeof(kCatalogue[0]));
}  // namespace
}  // namespace hxplugin

extern "C" {

HX_EXPORT void HX_CALL SetupGlobalAccess(GlobalAccess* table) { hxkit::gServices = table; }

HX_EXPORT int32_t HX_CALL GetHeaderVersion() { return kHeaderVersion; }

HX_EXPORT bool HX_CALL GetDevPlugin(int32_t index, DeviceDescriptor* out) {
    using namespace hxplugin;
    if (!out) return false;

    // Every byte zero: tag, name and spareText empty, factory and deleter
    // null, kind 0, and the spare members the catalogue leaves alone come
    // out as 0 rather than as stack garbage.
    DeviceDescriptor local;
    std::memset(&local, 0, sizeof local);

    if (index < 0 || index >= kCatalogueSize) return false;
    const hxkit::CatalogueEntry& entry = kCatalogue[index];

    Device* device = entry.factory();
    if (!device) return false;

    // The whole 8-byte tag field of the device: four letters, the NUL and
    // the padding up to `factory`.
    HX_LAYOUT_BEGIN
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(device);
    std::memcpy(local.tag, bytes + offsetof(Device, tag), sizeof local.tag);
    HX_LAYOUT_END
    local.factory = device->factory;
    local.deleter = device->deleter;
    const char* name = device->GetName();
    if (name) {
        std::size_t length = std::strlen(name);
        if (length > sizeof local.name - 1) length = sizeof local.name - 1;
        std::memcpy(local.name, name, length);
        local.name[length] = '\0';
    }
    local.kind = entry.kind;

    hxkit::DeleteDevice(device);

    std::memcpy(out, &local, sizeof local);
    return true;
}

}  // extern "C"
