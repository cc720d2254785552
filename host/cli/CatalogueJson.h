// The list command's catalogue as JSON (list --json): every device type
// with its ports, parameters, ranges and choices.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "contract/DeviceDescriptor.h"

namespace host::cli {

// {"plugin", "interfaceVersion", "deviceTypes": [...], "hostDeviceTypes": [...]}
nlohmann::json CatalogueJson(const std::string& pluginPath, int32_t interfaceVersion,
                             const std::vector<DeviceDescriptor>& plugin,
                             const std::vector<DeviceDescriptor>& host);

}  // namespace host::cli
