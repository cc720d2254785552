// The list command: the catalogue of a plug-in with every device type's
// ports and parameters, and the host's own devices, as text or as JSON.
#include <cstdio>
#include <string>

#include "contract/Device.h"
#include "contract/DeviceDescriptor.h"
#include "contract/Parameter.h"
#include "contract/Port.h"
#include "host/cli/ListJson.h"
#include "host/cli/Commands.h"
#include "host/cli/PluginSearch.h"
#include "host/graph/GraphLoader.h"
#include "host/graph/JsonText.h"
#include "host/graph/HostDevices.h"
#include "host/output/AtomicFile.h"
#include "host/platform/System.h"
#include "host/output/OutputPaths.h"
#include "host/runtime/HostServices.h"
#include "host/runtime/PluginLibrary.h"

namespace host::cli {

namespace {

// %g keeps six significant digits and drops trailing zeros: 0.5 stays "0.5", 100000 stays
// "100000", 1000000 becomes "1e+06". The longest such text of a float fits easily in 32 bytes.
std::string Number(float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// A name or text the plug-in gave, fit for the terminal (no control
// characters).
std::string Shown(const char* text) { return host::platform::Printable(text ? text : ""); }
std::string Shown(const std::string& text) { return host::platform::Printable(text); }

// The type column starts after 37 characters in each row here and in PrintParameters: an input row
// uses 15 for its label and 22 for the name, the two rows at the end use 4 and 33. This holds
// while port numbers have one digit and names fit their field.
void PrintPorts(Device* device) {
    using host::graph::DescribeTypeMask;
    for (int32_t i = 0; i < device->InputCount(); ++i)
        std::printf("    input %d    %-22s takes %s\n", i, Shown(device->GetInputName(i)).c_str(),
                    DescribeTypeMask(device->GetInput(i)->typeMask).c_str());
    for (int32_t i = 0; i < device->OutputCount(); ++i)
        std::printf("    output %d   %-22s gives %s\n", i, Shown(device->GetOutputName(i)).c_str(),
                    DescribeTypeMask(device->GetOutput(i)->typeMask).c_str());
    // These two inputs lie outside InputCount, so the loop above does not reach them. Both
    // pointers are followed unchecked: a device must have them once its factory returns.
    std::printf("    %-33s takes %s\n", "Mask Input", DescribeTypeMask(device->maskInput->typeMask).c_str());
    std::printf("    %-33s takes %s\n", "Coordinate Input",
                DescribeTypeMask(device->coordinateInput->typeMask).c_str());
}

void PrintParameters(Device* device) {
    if (device->parameters.Count() == 0) {
        std::printf("    no parameters\n");
        return;
    }
    for (int32_t i = 0; i < device->parameters.Count(); ++i) {
        const Parameter& p = *device->parameters.Get(i);
        std::string kind;
        // The type decides which member of minimum, maximum and value is read, .f or .i; a new
        // kind needs its own case to show its range.
        switch (p.type) {
            case ParameterType::Float:
                kind = "number " + Number(p.minimum.f) + " .. " + Number(p.maximum.f) + ", default " + Number(p.value.f);
                break;
            case ParameterType::Integer:
                kind = "whole number " + std::to_string(p.minimum.i) + " .. " + std::to_string(p.maximum.i) +
                       ", default " + std::to_string(p.value.i);
                break;
            case ParameterType::Enumeration: {
                kind = "choice of";
                for (size_t k = 0; k < p.enumNames.size(); ++k) {
                    // The name is measured within 32 bytes, so one that fills its array without a
                    // terminating zero is not read past the end.
                    const std::string n = Shown(std::string(p.enumNames[k].text, strnlen(p.enumNames[k].text, 32)));
                    // Choices are numbered from the minimum, not from 0: with minimum 3, two names
                    // are listed as 3 and 4, which are the numbers the default is given in.
                    kind += (k ? ", " : " ") + std::to_string(p.minimum.i + static_cast<int32_t>(k)) + " \"" + n + "\"";
                }
                kind += "; default " + std::to_string(p.value.i);
                break;
            }
            // Other kinds show only their type number, since nothing here says which member of
            // their value is valid.
            default:
                kind = "type " + std::to_string(p.type);
        }
        if (p.scaleFlags & ExponentialScale) kind += ", exponential scale";
        std::printf("    parameter  %-22s %s\n", Shown(p.name).c_str(), kind.c_str());
        if (p.description && p.description[0]) std::printf("               %s\n", Shown(p.description).c_str());
    }
}

// Ports and parameters are read from a live device, so one is created for each entry and destroyed
// before returning. A missing factory, or one that returns null, costs only this entry its
// details; the listing goes on.
void PrintDeviceType(size_t index, const DeviceDescriptor& d) {
    std::printf("%-3zu %-5s %s (%s)\n", index, Shown(d.tag).c_str(), Shown(d.name).c_str(),
                host::runtime::KindName(d.kind).c_str());
    // This function owns the device. It is released through the descriptor's deleter or, when that
    // is null, the device's own, never by a plain delete: its memory may come from the plug-in's
    // allocator.
    Device* device = d.factory ? d.factory() : nullptr;
    if (!device) {
        std::printf("    (could not be created)\n");
        return;
    }
    device->deviceId = host::runtime::HostServices::Instance().Table()->NewDeviceId();
    std::printf("    %s\n", Shown(device->GetDescription()).c_str());
    PrintPorts(device);
    PrintParameters(device);
    (d.deleter ? d.deleter : device->deleter)(device);
}

}  // namespace

// Three steps can fail: finding the plug-in, registering the output and loading. Each leaves
// library null and its message in error, so one test below handles them all.
int ListCommand(const std::string& text, const std::string& json) {
    std::string error;
    std::string path = FindPlugin(text, ".", &error);
    std::unique_ptr<host::runtime::PluginLibrary> library;
    if (error.empty()) {
        auto& outputs = host::output::OutputPaths::Instance();
        // The plug-in is registered as an input first, so that a --json path naming the same file
        // is refused before anything is loaded or written.
        outputs.AddInput(path, "the plug-in");
        if (json.empty() || outputs.AddOutput(json, "the --json file", error))
            library = host::runtime::PluginLibrary::Load(path, error);
    }
    if (!library) {
        std::fprintf(stderr, "hxhost: %s\n", error.c_str());
        return 1;
    }
    // library must outlive all the printing below, because the factories, deleters and device
    // methods called there are code inside the loaded plug-in.
    const auto& catalogue = library->Catalogue();
    if (!json.empty()) {
        bool replaced = false;
        std::string out = host::graph::JsonText(
                              ListJson(path, library->HeaderVersion(), catalogue, host::graph::Descriptors()), 2,
                              replaced) + "\n";
        // Warnings go to standard error, which keeps standard output pure JSON when the path is
        // "-".
        if (replaced) std::fprintf(stderr, "hxhost: warning: %s\n", host::graph::NotUtf8Warning("the catalogue").c_str());
        if (json == "-") {
            std::fwrite(out.data(), 1, out.size(), stdout);
            // The text may still sit in the stream's buffer, so the flush is what reveals a full
            // disk or closed pipe and sets the status.
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
        if (!host::output::WriteFileAtomically(json, out.data(), out.size(), error)) {
            std::fprintf(stderr, "hxhost: %s\n", error.c_str());
            return 1;
        }
        std::printf("Wrote the catalogue of %s (%zu device types) to %s.\n", path.c_str(), catalogue.size(),
                    json.c_str());
        return 0;
    }
    std::printf("%s: %zu device type(s), interface version %d\n\n", path.c_str(), catalogue.size(),
                library->HeaderVersion());
    for (size_t i = 0; i < catalogue.size(); ++i) PrintDeviceType(i, catalogue[i]);
    std::printf("\nDevices of the host, usable in graphs next to the plug-in's:\n\n");
    const auto& own = host::graph::Descriptors();
    // Numbering starts again at 0, so an index is unique only within its own list.
    for (size_t i = 0; i < own.size(); ++i) PrintDeviceType(i, own[i]);
    return 0;
}

}  // namespace host::cli
