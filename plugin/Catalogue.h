// The plug-in's device catalogue: one factory per device type and the one
// deleter they share. The table itself lives in plugin/Catalogue.cpp.
#pragma once

#include "contract/DeviceDescriptor.h"

namespace hxplugin {
Device* HX_CALL CreateInverter();
Device* HX_CALL CreateSimpleGenerator();
Device* HX_CALL CreateSimpleOutput();
Device* HX_CALL CreateSimpleWorldEffect();
// Runs the device's virtual destructor and frees it on the plug-in's heap;
// null does nothing.
void HX_CALL DeleteDevice(Device* device);
}  // namespace hxplugin
