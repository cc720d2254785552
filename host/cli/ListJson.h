// The list command's JSON (list --json): the plug-in's catalogue and the
// host's own device types, each with its ports, parameters, ranges and
// choices.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "contract/DeviceDescriptor.h"

namespace host::cli {

// {"plugin", "interfaceVersion", "deviceTypes": [...], "hostDeviceTypes": [...]}
nlohmann::json ListJson(const std::string& pluginPath, int32_t interfaceVersion,
                        const std::vector<DeviceDescriptor>& plugin,
                        const std::vector<DeviceDescriptor>& host);

}  // namespace host::cli
