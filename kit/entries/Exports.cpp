// The plug-in's outer surface: the three exports. GetDevPlugin answers from
// hxplugin::kDeviceTable, which the build makes from the device table
// (plugin/device-table.txt) together with the toolbar bitmap, so that the table
// is the one list of the plug-in's device types. Nothing here is particular
// to Demo Nodes.
#include "PluginDeviceTable.h"
#include "kit/DeviceTable.h"
#include "kit/Services.h"

extern "C" {

HX_EXPORT void HX_CALL SetupGlobalAccess(GlobalAccess* table) { hxkit::gServices = table; }

HX_EXPORT int32_t HX_CALL GetHeaderVersion() { return kHeaderVersion; }

HX_EXPORT bool HX_CALL GetDevPlugin(int32_t index, DeviceDescriptor* out) {
    constexpr int32_t count = static_cast<int32_t>(sizeof hxplugin::kDeviceTable / sizeof hxplugin::kDeviceTable[0]);
    return hxkit::DescribeEntry(hxplugin::kDeviceTable, count, index, out);
}

}  // extern "C"
