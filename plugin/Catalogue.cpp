// The plug-in's outer surface: the three exports, the catalogue of the four
// sample device types, their factories and the deleter they share.
#include "plugin/Catalogue.h"

#include <cstring>
#include <new>

#include "contract/Device.h"
#include "devices/Inverter.h"
#include "devices/SimpleGenerator.h"
#include "devices/SimpleOutput.h"
#include "devices/SimpleWorldEffect.h"
#include "kit/Services.h"

namespace hxplugin {

namespace {
// Allocates on the plug-in's own heap; null when memory runs out (also when
// the constructor itself runs out), never an exception across the boundary.
// The three padding bytes after the tag are set to zero, so that the 8-byte
// tag field GetDevPlugin copies is the same on every call.
template <class T>
Device* Make() {
    Device* device = nullptr;
    try {
        device = new (std::nothrow) T();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (device) {
        HX_LAYOUT_BEGIN
        unsigned char* bytes = reinterpret_cast<unsigned char*>(device);
        constexpr std::size_t kTagField = offsetof(Device, factory) - offsetof(Device, tag);
        static_assert(kTagField == 8, "the tag field is 8 bytes");
        std::memset(bytes + offsetof(Device, tag) + sizeof device->tag, 0, kTagField - sizeof device->tag);
        HX_LAYOUT_END
    }
    return device;
}
}  // namespace

Device* HX_CALL CreateInverter() { return Make<Inverter>(); }
Device* HX_CALL CreateSimpleGenerator() { return Make<SimpleGenerator>(); }
Device* HX_CALL CreateSimpleOutput() { return Make<SimpleOutput>(); }
Device* HX_CALL CreateSimpleWorldEffect() { return Make<SimpleWorldEffect>(); }

void HX_CALL DeleteDevice(Device* device) { delete device; }

namespace {
struct CatalogueEntry {
    DeviceFactory factory;
    int32_t kind;
};

// Index order is the host's: the toolbar cell of entry i shows the digit i.
// Tag and name come from a constructed device, not from this table.
const CatalogueEntry kCatalogue[] = {
    {&CreateInverter, KindFilter},
    {&CreateSimpleGenerator, KindGenerator},
    {&CreateSimpleOutput, KindOutput},
    {&CreateSimpleWorldEffect, KindGenerator},
};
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
    const CatalogueEntry& entry = kCatalogue[index];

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

    DeleteDevice(device);

    std::memcpy(out, &local, sizeof local);
    return true;
}

}  // extern "C"
