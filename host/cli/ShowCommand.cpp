// The show command: what a project holds, device by device, as restored by
// the plug-in that saved it (its Load ran): label, switches, coordinates and
// every parameter's value, so that an author can see what an older settings
// version becomes without patching the plug-in.
#include <cstdio>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "contract/Device.h"
#include "host/cli/Commands.h"
#include "host/cli/ListJson.h"
#include "host/cli/Session.h"

namespace host::cli {

namespace {

using nlohmann::json;

// Starts from the object that describes the parameter's range and adds the current value to it. A
// type outside the three cases gets no "value" key, so readers must look at "type" first, as
// ValueText does.
json ParameterValue(const Parameter& p) {
    json out = ParameterRangeJson(p);
    switch (p.type) {
        case ParameterType::Float:
            out["value"] = p.value.f;
            break;
        case ParameterType::Integer:
            out["value"] = p.value.i;
            break;
        case ParameterType::Enumeration: {
            out["value"] = p.value.i;
            // Choices are numbered from the minimum, so the name's index is the value less the
            // minimum: with minimum 1 and value 3 it is 2, the third name. The subtraction is done
            // in 64 bits so that extreme values cannot overflow, and a value without a name keeps
            // its number but gets no "choice".
            const int64_t k = int64_t{p.value.i} - p.minimum.i;
            if (k >= 0 && k < static_cast<int64_t>(p.enumNames.size()))
                out["choice"] = FieldText(p.enumNames[static_cast<size_t>(k)].text, sizeof p.enumNames[0].text);
            break;
        }
        default:
            break;
    }
    return out;
}

// Formats one parameter from the JSON made by ParameterValue, so that the text and the JSON cannot
// disagree. Nine significant digits are enough to tell any two floats apart, and three such
// numbers with their punctuation fit the 64 bytes.
std::string ValueText(const json& p) {
    char text[64];
    if (p["type"] == "number") {
        std::snprintf(text, sizeof text, "%.9g (%.9g to %.9g)", p["value"].get<double>(), p["minimum"].get<double>(),
                      p["maximum"].get<double>());
        return text;
    }
    if (p["type"] == "integer") {
        std::snprintf(text, sizeof text, "%d (%d to %d)", p["value"].get<int>(), p["minimum"].get<int>(),
                      p["maximum"].get<int>());
        return text;
    }
    // The name is quoted in front of the number when there is one, such as "Ridge" (choice 2);
    // otherwise the number stands alone.
    if (p["type"] == "choice")
        return (p.contains("choice") ? "\"" + p["choice"].get<std::string>() + "\" " : std::string()) + "(choice " +
               std::to_string(p["value"].get<int>()) + ")";
    return "(parameter of type " + p["type"].dump() + ")";
}

}  // namespace

// Opens the project without building anything and describes its devices first as JSON, from which
// the text is then printed. It changes the caller's options: pictures and progress are switched
// off before the session is made from them.
int ShowCommand(Options& options, const std::string& project) {
    options.noPictures = true;
    options.quiet = true;
    Session session(options);
    if (!session.OpenProject(project)) return Fail(session.Error());
    const host::graph::GraphSpec& spec = session.Spec();
    json devices = json::array();
    for (size_t i = 0; i < spec.devices.size(); ++i) {
        // Devices of the session are taken to be in the same order as those of the spec; the name
        // and plug-in come from the spec, the rest from the live device.
        Device* device = session.DeviceAt(i);
        json d = {{"name", spec.devices[i].name},
                  {"tag", FieldText(device->tag, sizeof device->tag)},
                  {"type", device->GetName() ? device->GetName() : ""},
                  {"plugin", spec.devices[i].plugin},
                  {"label", device->GetLabel() ? device->GetLabel() : ""},
                  {"enabled", device->enabled},
                  {"bypass", device->bypass},
                  {"coordinateMode", device->coordinateMode == 1 ? "normalised" : "world"},
                  {"position", {device->position[0], device->position[1]}}};
        json parameters = json::array();
        for (int32_t k = 0; k < device->parameters.Count(); ++k) parameters.push_back(ParameterValue(*device->parameters.Get(k)));
        d["parameters"] = parameters;
        devices.push_back(d);
    }
    if (!options.json.empty()) {
        const std::string text = json{{"project", project}, {"devices", devices}}.dump(2) + "\n";
        // With "-" the command ends here, before the text report, so that the JSON is not mixed
        // with it. A named file gets the JSON and the report still follows.
        if (options.json == "-") {
            std::fwrite(text.data(), 1, text.size(), stdout);
            return session.PluginReportedErrors() ? Fail(session.Error()) : 0;
        }
        std::ofstream out(options.json, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing first flushes the buffer and records a failure in the stream's state, so the
        // test below also catches a disk that filled up; the destructor would drop that error.
        out.close();
        if (!out) return Fail(options.json + ": cannot write the JSON");
    }
    std::FILE* text = session.Report();
    std::fprintf(text, "%s: %zu devices, as their plug-ins restore them\n", project.c_str(), devices.size());
    for (const json& d : devices) {
        const auto& position = d["position"];
        std::fprintf(text, "%s: %s %s%s\n", d["name"].get<std::string>().c_str(), d["tag"].get<std::string>().c_str(),
                     d["type"].get<std::string>().c_str(),
                     d["plugin"].get<std::string>().empty() ? " (the host's own)"
                                                            : (" (from " + d["plugin"].get<std::string>() + ")").c_str());
        std::fprintf(text, "  label \"%s\", %s%s, %s coordinates, position %.9g %.9g\n",
                     d["label"].get<std::string>().c_str(), d["enabled"].get<bool>() ? "enabled" : "disabled",
                     d["bypass"].get<bool>() ? ", bypassed" : "", d["coordinateMode"].get<std::string>().c_str(),
                     position[0].get<double>(), position[1].get<double>());
        for (const json& p : d["parameters"])
            std::fprintf(text, "  %s = %s\n", p["name"].get<std::string>().c_str(), ValueText(p).c_str());
    }
    // What could be restored has been shown by now, but errors reported by a plug-in still make
    // the command fail, so that scripts notice them.
    return session.PluginReportedErrors() ? Fail(session.Error()) : 0;
}

}  // namespace host::cli
