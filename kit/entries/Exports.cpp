// The plug-in's outer surface: the three exports. GetDevPlugin answers from
// hxplugin::kCatalogue, which the build makes from the catalogue table
// (plugin/catalogue.txt) together with the toolbar bitmap, so that the table
// is the one list of the plug-in's device types. Nothing here is particular
// to Demo Nodes.
#include "CatalogueTable.h"
#include "kit/Catalogue.h"
#include "kit/Services.h"

extern "C" {

HX_EXPORT void HX_CALL SetupGlobalAccess(GlobalAccess* table) { hxkit::gServices = table; }

HX_EXPORT int32_t HX_CALL GetHeaderVersion() { return kHeaderVersion; }

HX_EXPORT bool HX_CALL GetDevPlugin(int32_t index, DeviceDescriptor* out) {
    constexpr int32_t count = static_cast<int32_t>(sizeof hxplugin::kCatalogue / sizeof hxplugin::kCatalogue[0]);
    return hxkit::DescribeEntry(hxplugin::kCatalogue, count, index, out);
}

}  // extern "C"
