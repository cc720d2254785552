// The list command's JSON (list --json): the plug-in's catalogue and the
// host's own device types, each with its ports, parameters, ranges and
// choices.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "contract/DeviceDescriptor.h"
#include "contract/Parameter.h"

namespace host::cli {

// A fixed-size text field up to its first zero byte.
std::string FieldText(const char* text, size_t size);

// What a parameter's JSON says of it in every command: {"name", "type"},
// and "minimum" and "maximum" for numbers and integers. The list adds its
// default and choices, the project listing its value.
nlohmann::json ParameterRangeJson(const Parameter& p);

// {"plugin", "interfaceVersion", "deviceTypes": [...], "hostDeviceTypes": [...]}
nlohmann::json ListJson(const std::string& pluginPath, int32_t interfaceVersion,
                        const std::vector<DeviceDescriptor>& plugin,
                        const std::vector<DeviceDescriptor>& host);

}  // namespace host::cli
