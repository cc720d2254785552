/*
 * Builds the JSON catalogue of device types by creating one instance per descriptor and asking it
 * for its ports and parameters. ListJson runs DeviceTypeJson over the plug-in's descriptors and
 * then over the host's; that function calls PortJson and ParameterJson for the details and deletes
 * the instance before it returns. ParameterJson starts from ParameterRangeJson and adds the
 * default and the choices. Each created device draws an id from HostServices, so the host services
 * must be usable before ListJson is called.
 */
#include "host/cli/ListJson.h"

#include <cstring>

#include "contract/Device.h"
#include "host/graph/GraphLoader.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/PluginLibrary.h"

namespace host::cli {

// The bound matters when a text fills its field to the last byte: there is then no zero to stop
// at, and strnlen ends at `size`.
std::string FieldText(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

nlohmann::json ParameterRangeJson(const Parameter& p) {
    nlohmann::json out = {{"name", FieldText(p.name, sizeof p.name)}};
    switch (p.type) {
        case ParameterType::Float:
            out["type"] = "number";
            out["minimum"] = p.minimum.f;
            out["maximum"] = p.maximum.f;
            break;
        case ParameterType::Integer:
            out["type"] = "integer";
            out["minimum"] = p.minimum.i;
            out["maximum"] = p.maximum.i;
            break;
        case ParameterType::Enumeration:
            out["type"] = "choice";
            break;
        default:
            out["type"] = p.type;
    }
    return out;
}

namespace {

using nlohmann::json;

// A negative index leaves "index" out; the mask and coordinate inputs pass -1, as they are not
// among the numbered inputs.
json PortJson(const char* name, int32_t index, int32_t typeMask) {
    json port = {{"name", name}, {"types", host::graph::DescribeTypeMask(typeMask)}, {"typeMask", typeMask}};
    if (index >= 0) port["index"] = index;
    return port;
}

json ParameterJson(const Parameter& p) {
    json out = ParameterRangeJson(p);
    switch (p.type) {
        case ParameterType::Float:
            out["default"] = p.value.f;
            break;
        case ParameterType::Integer:
            out["default"] = p.value.i;
            break;
        case ParameterType::Enumeration: {
            json choices = json::array();
            // The value of a choice counts up from the parameter's minimum: with a minimum of 1
            // and three names the values are 1, 2 and 3.
            for (size_t k = 0; k < p.enumNames.size(); ++k)
                choices.push_back({{"value", p.minimum.i + static_cast<int32_t>(k)},
                                   {"name", FieldText(p.enumNames[k].text, sizeof p.enumNames[k].text)}});
            out["choices"] = choices;
            out["default"] = p.value.i;
            break;
        }
        default:
            break;
    }
    out["exponentialScale"] = (p.scaleFlags & ExponentialScale) != 0;
    if (p.description && p.description[0]) out["description"] = p.description;
    return out;
}

json DeviceTypeJson(size_t index, const DeviceDescriptor& d) {
    json type = {{"index", index},
                 {"tag", FieldText(d.tag, sizeof d.tag)},
                 {"name", FieldText(d.name, sizeof d.name)},
                 {"kind", host::runtime::KindName(d.kind)}};
    Device* device = d.factory ? d.factory() : nullptr;
    // A type that cannot be created keeps its entry, with an error in place of its ports, so the
    // entries after it still match their descriptors.
    if (!device) {
        type["error"] = "could not be created";
        return type;
    }
    device->deviceId = host::runtime::HostServices::Instance().Table()->NewDeviceId();
    type["description"] = device->GetDescription();
    json inputs = json::array(), outputs = json::array(), parameters = json::array();
    for (int32_t i = 0; i < device->InputCount(); ++i)
        inputs.push_back(PortJson(device->GetInputName(i), i, device->GetInput(i)->typeMask));
    for (int32_t i = 0; i < device->OutputCount(); ++i)
        outputs.push_back(PortJson(device->GetOutputName(i), i, device->GetOutput(i)->typeMask));
    type["inputs"] = inputs;
    type["outputs"] = outputs;
    type["maskInput"] = PortJson("Mask Input", -1, device->maskInput->typeMask);
    type["coordinateInput"] = PortJson("Coordinate Input", -1, device->coordinateInput->typeMask);
    for (int32_t i = 0; i < device->parameters.Count(); ++i) parameters.push_back(ParameterJson(*device->parameters.Get(i)));
    type["parameters"] = parameters;
    (d.deleter ? d.deleter : device->deleter)(device);
    // nlohmann::json has copied the texts it was given, so the result does not point into the
    // deleted device.
    return type;
}

}  // namespace

json ListJson(const std::string& pluginPath, int32_t interfaceVersion, const std::vector<DeviceDescriptor>& plugin,
              const std::vector<DeviceDescriptor>& host) {
    json types = json::array(), own = json::array();
    for (size_t i = 0; i < plugin.size(); ++i) types.push_back(DeviceTypeJson(i, plugin[i]));
    for (size_t i = 0; i < host.size(); ++i) own.push_back(DeviceTypeJson(i, host[i]));
    return {{"plugin", pluginPath},
            {"interfaceVersion", interfaceVersion},
            {"deviceTypes", types},
            {"hostDeviceTypes", own}};
}

}  // namespace host::cli
