/*
 * Resolves the names in a parsed graph spec against live devices. A device's tag is looked up in
 * the type list, the descriptor found there is handed to the graph, and the node id that comes
 * back is kept at the device's position in the spec. Settings and links are then applied through
 * that list of ids, so devices must be created before either step. The functions stop at the first
 * problem and return false or null with a message; the work done up to then is not undone.
 */
#include "host/graph/GraphLoader.h"
#include "host/graph/JsonText.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "contract/Device.h"
#include "contract/HXPacket.h"

namespace host::graph {

namespace {

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// Works byte by byte. The cast to unsigned char is needed because tolower is undefined for a
// negative char, which a byte above 127 can be.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// %g keeps six significant digits, so a float limit of 0.1 reads "0.1" in a message and not
// 0.10000000149; a limit of 1000000000 reads "1e+09".
std::string FormatNumber(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}

// "output 3", "input 0": the number, or -1 when the text is not of that form.
int32_t NumberedPort(const std::string& text, const char* word) {
    // The text is lowered but `word` is not, so callers must pass it in lower case. "Output 3" and
    // "output 3" then give the same number.
    std::string lower = Lower(text);
    size_t n = std::strlen(word);
    // At least one character must follow the space: for "output", n is 6, so "output " with its 7
    // characters is refused and "output 3" with 8 goes on. A text shorter than the word fails the
    // compare.
    if (lower.compare(0, n, word) != 0 || lower.size() <= n + 1 || lower[n] != ' ') return -1;
    int64_t value = 0;
    for (size_t i = n + 1; i < lower.size(); ++i) {
        // The size test runs before the next digit is added, so the largest number that can come
        // out is 1000009 (100000, then a 9). That keeps the narrowing to 32 bits below exact.
        if (!std::isdigit(static_cast<unsigned char>(lower[i])) || value > 100000) return -1;
        value = value * 10 + (lower[i] - '0');
    }
    return static_cast<int32_t>(value);
}

// Gives the messages a common start that names the file, the device as the file calls it, and the
// kind of device it turned out to be.
std::string DeviceWhere(const GraphSpec& spec, const DeviceSpec& d, Device* device) {
    return spec.file + ": device " + Quote(d.name) + " (" + device->GetName() + ")";
}

std::string ParameterKind(const Parameter& p) {
    switch (p.type) {
        case ParameterType::Float:
            return "a number from " + FormatNumber(p.minimum.f) + " to " + FormatNumber(p.maximum.f);
        case ParameterType::Integer:
            return "a whole number from " + std::to_string(p.minimum.i) + " to " + std::to_string(p.maximum.i);
        case ParameterType::Enumeration: {
            std::string names;
            for (const EnumName& e : p.enumNames) {
                // The name sits in a fixed array. Bounding the length by the array's size keeps
                // the read inside it even when no zero byte ends the text.
                std::string text(e.text, strnlen(e.text, sizeof e.text));
                names += (names.empty() ? "" : ", ") + Quote(text);
            }
            return "one of " + names;
        }
        default:
            return "not settable";
    }
}

// Each accepted value is stored and returns from inside its case. A refused one breaks out of the
// switch to the shared "expected ..., found ..." message, with the parameter still holding its old
// value.
bool SetParameter(Parameter& p, const nlohmann::json& value, std::string& problem) {
    switch (p.type) {
        case ParameterType::Float: {
            if (!value.is_number()) break;
            // Compared as the parameter holds it: the decimal 0.1 is the
            // single-precision 0.1 its range is written with.
            double x = value.get<double>();
            // Converting a double beyond the float range is undefined, so this must come before
            // the cast. Written as a negated comparison, it also refuses NaN, for which every
            // ordering test is false.
            if (!(std::fabs(x) <= FLT_MAX)) break;
            const float f = static_cast<float>(x);
            if (!(f >= p.minimum.f && f <= p.maximum.f)) break;
            p.value.f = f;
            return true;
        }
        case ParameterType::Integer: {
            if (!value.is_number()) break;
            double x = value.get<double>();
            // A whole number written as 3.0 is accepted as 3, while 3.5 is refused. The range is
            // tested on the double, before the cast, so a value such as 1e12 never reaches the
            // conversion to int32_t.
            if (x != std::floor(x) || x < p.minimum.i || x > p.maximum.i) break;
            p.value.i = static_cast<int32_t>(x);
            return true;
        }
        case ParameterType::Enumeration: {
            if (value.is_string()) {
                // Names are matched without regard to case, and the first match wins.
                std::string wanted = Lower(value.get<std::string>());
                for (size_t i = 0; i < p.enumNames.size(); ++i) {
                    const char* text = p.enumNames[i].text;
                    if (Lower(std::string(text, strnlen(text, 32))) == wanted) {
                        // The names are numbered upward from the minimum: with a minimum of 1, the
                        // third name (i = 2) stores 3.
                        p.value.i = p.minimum.i + static_cast<int32_t>(i);
                        return true;
                    }
                }
            } else if (value.is_number()) {
                // A number is taken as the stored value itself, not as a position in the name
                // list. With a minimum of 1, the number 1 selects the first name and 0 is refused.
                double x = value.get<double>();
                if (x == std::floor(x) && x >= p.minimum.i && x <= p.maximum.i) {
                    p.value.i = static_cast<int32_t>(x);
                    return true;
                }
            }
            break;
        }
        default:
            // Returns directly, because the shared message below would offer a range that this
            // kind of parameter does not have.
            problem = "this parameter cannot be set from a graph file";
            return false;
    }
    bool replaced = false;
    problem = "expected " + ParameterKind(p) + ", found " + JsonText(value, -1, replaced);
    return false;
}

// Lists what ResolveInput accepts by name, parameters included, so that an error message shows the
// user what could have been written instead.
std::string InputNames(Device* device) {
    std::string names;
    auto add = [&](const std::string& n) { names += (names.empty() ? "" : ", ") + n; };
    for (int32_t i = 0; i < device->InputCount(); ++i) add(device->GetInputName(i) + std::string(" (input ") + std::to_string(i) + ")");
    add("Mask Input");
    add("Coordinate Input");
    for (int32_t i = 0; i < device->parameters.Count(); ++i) add(device->parameters.Get(i)->name);
    return names;
}

}  // namespace

void TypeList::Add(const std::vector<DeviceDescriptor>& descriptors, const std::string& source) {
    for (const DeviceDescriptor& d : descriptors) {
        // Duplicates are looked for within one source only. The same tag from two plug-ins stays
        // as two entries, which is what lets Find notice the clash.
        bool listed = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
            return e.source == source && std::strcmp(e.type.tag, d.tag) == 0;
        });
        // Growing the vector can move its entries, so pointers that Find returned earlier may
        // dangle after this. Add all sources before keeping a result of Find.
        if (!listed) entries_.push_back({d, source});
    }
}

const DeviceDescriptor* TypeList::Find(const std::string& tag, const std::string& plugin,
                                       std::string& problem) const {
    const Entry* found = nullptr;
    const Entry* host = nullptr;
    for (const Entry& e : entries_) {
        if (tag != e.type.tag) continue;
        if (e.source.empty()) {
            // The host's entry is only remembered here. Whether it counts is decided after the
            // loop, so the order in which sources were added does not matter.
            if (!host) host = &e;
        } else if (plugin.empty() || NamesPlugin(plugin, e.source)) {
            // A second match ends the search. This also happens with a plug-in given, when that
            // text fits two sources offering the tag.
            if (found) {
                problem = "the tag " + Quote(tag) + " is offered by both '" + found->source + "' and '" +
                          e.source + "'; say which plug-in the device comes from with \"plugin\"";
                return nullptr;
            }
            found = &e;
        }
    }
    // The host's own type is a fallback for devices that name no plug-in. Naming one rules the
    // host out, even if it has the tag.
    if (!found && plugin.empty()) found = host;
    if (found) return &found->type;
    problem = plugin.empty() ? "unknown tag " + Quote(tag) + " (known: " + Describe() + ")"
                             : "the plug-in " + Quote(plugin) + " offers no tag " + Quote(tag) +
                                   " (known: " + Describe() + ")";
    return nullptr;
}

const std::string& TypeList::SourceOf(const DeviceDescriptor* type) const {
    static const std::string kHost;
    // Entries are compared by address, so `type` must be the pointer Find returned. A copy of the
    // descriptor would match nothing and get the empty string, the same answer as a host type.
    for (const Entry& e : entries_)
        if (&e.type == type) return e.source;
    return kHost;
}

std::string TypeList::Describe() const {
    std::string text;
    for (const Entry& e : entries_)
        text += (text.empty() ? "" : ", ") + std::string(e.type.tag) + " (" + e.type.name + ")";
    return text;
}

std::string DescribeTypeMask(int32_t mask) {
    if (mask == 0) return "anything";
    std::string text;
    auto add = [&](const char* n) { text += (text.empty() ? "" : " or ") + std::string(n); };
    // When both bits are set they are described by the single word "values". With only the
    // parameter bit and the heightfield bit, the text is "parameter records or heightfields".
    if ((mask & (PacketParameter | PacketScalar)) == (PacketParameter | PacketScalar)) {
        add("values");
    } else {
        if (mask & PacketParameter) add("parameter records");
        if (mask & PacketScalar) add("values");
    }
    if (mask & PacketHeightfield) add("heightfields");
    if (mask & PacketThreeChannel) add("three-channel maps");
    if (mask & PacketCoordinate) add("points");
    // Bits without a word of their own are shown as a number, so the message never leaves out part
    // of what a port takes.
    int32_t rest = mask & ~(PacketParameter | PacketScalar | PacketHeightfield | PacketThreeChannel | PacketCoordinate);
    if (rest) add(("packets of type mask " + std::to_string(rest)).c_str());
    return text;
}

bool ResolveOutput(Device* device, const std::string& text, int32_t& index, std::string& problem) {
    if (device->OutputCount() == 0) {
        problem = "it has no outputs";
        return false;
    }
    // A link that names no port means the first output.
    if (text.empty()) {
        index = 0;
        return true;
    }
    int32_t n = NumberedPort(text, "output");
    // The numbered form is tried before the names, so a port actually called "Output 1" is reached
    // by its index. A number past the end is an error at once; text such as "output x" gives -1
    // and goes on to the name search, which is case-sensitive.
    if (n >= 0) {
        if (n < device->OutputCount()) {
            index = n;
            return true;
        }
        problem = "it has " + std::to_string(device->OutputCount()) + " output(s), counted from 0";
        return false;
    }
    for (int32_t i = 0; i < device->OutputCount(); ++i)
        if (text == device->GetOutputName(i)) {
            index = i;
            return true;
        }
    std::string names;
    for (int32_t i = 0; i < device->OutputCount(); ++i)
        names += (names.empty() ? "" : ", ") + std::string(device->GetOutputName(i)) + " (output " +
                 std::to_string(i) + ")";
    problem = "it has no output " + Quote(text) + "; its outputs: " + names;
    return false;
}

// Tries the possible meanings in a fixed order: empty text, mask, coordinate, "input N", the
// primary inputs' names, then the parameters. An earlier meaning hides a later one, so a parameter
// that shares its name with a primary input cannot be reached by that name.
bool ResolveInput(Device* device, const std::string& text, ResolvedInput& out, std::string& problem) {
    if (text.empty()) {
        if (device->InputCount() == 0) {
            problem = "it has no primary input; name one of its ports: " + InputNames(device);
            return false;
        }
        // No text was given to repeat in later messages, so the name is taken from the device.
        out = {PrimaryInput(0), device->GetInput(0), device->GetInputName(0)};
        return true;
    }
    std::string lower = Lower(text);
    if (lower == "mask input" || lower == "mask") {
        out = {MaskInput(), device->maskInput, "Mask Input"};
        return true;
    }
    if (lower == "coordinate input" || lower == "coordinate") {
        out = {CoordinateInput(), device->coordinateInput, "Coordinate Input"};
        return true;
    }
    int32_t n = NumberedPort(text, "input");
    if (n >= 0) {
        if (n < device->InputCount()) {
            out = {PrimaryInput(n), device->GetInput(n), text};
            return true;
        }
        problem = "it has " + std::to_string(device->InputCount()) + " input(s), counted from 0";
        return false;
    }
    for (int32_t i = 0; i < device->InputCount(); ++i)
        if (text == device->GetInputName(i)) {
            out = {PrimaryInput(i), device->GetInput(i), text};
            return true;
        }
    int32_t p = device->parameters.Find(text.c_str());
    // A parameter's port sits at the parameter's own index. The bound matters because the list of
    // ports may be shorter than the list of parameters.
    if (p >= 0 && p < static_cast<int32_t>(device->parameterPorts.size())) {
        out = {ParameterInput(p), device->parameterPorts[static_cast<size_t>(p)], text};
        return true;
    }
    problem = "it has no input or parameter " + Quote(text) + "; its ports: " + InputNames(device);
    return false;
}

bool CreateDevices(const GraphSpec& spec, const TypeList& types, Graph& graph,
                   std::vector<NodeId>& nodes, std::string& error) {
    nodes.clear();
    for (const DeviceSpec& d : spec.devices) {
        std::string problem;
        const DeviceDescriptor* descriptor = types.Find(d.tag, d.plugin, problem);
        if (!descriptor) {
            error = spec.file + ": device " + Quote(d.name) + ": " + problem;
            return false;
        }
        NodeId node = graph.Add(*descriptor);
        if (node < 0) {
            error = spec.file + ": device " + Quote(d.name) + ": the " + descriptor->name +
                    " could not be created";
            return false;
        }
        // Keeps nodes[i] the node of spec.devices[i], the pairing that ApplySettings and
        // ConnectPorts index by.
        nodes.push_back(node);
    }
    return true;
}

// Needs the full list of nodes from a successful CreateDevices, since it reads nodes[i] for each
// device in the spec. Settings the file leaves out are not touched, so the device keeps its own
// defaults.
bool ApplySettings(const GraphSpec& spec, Graph& graph, const std::vector<NodeId>& nodes,
                   std::string& error) {
    for (size_t i = 0; i < spec.devices.size(); ++i) {
        const DeviceSpec& d = spec.devices[i];
        Device* device = graph.Get(nodes[i]);
        if (d.label) device->SetLabel(d.label->c_str());
        if (d.enabled) device->enabled = *d.enabled;
        if (d.bypass) device->bypass = *d.bypass;
        if (d.position) {
            device->position[0] = (*d.position)[0];
            device->position[1] = (*d.position)[1];
        }
        if (d.coordinateMode) device->coordinateMode = *d.coordinateMode;
        for (const auto& [name, value] : d.parameters) {
            int32_t index = device->parameters.Find(name.c_str());
            if (index < 0) {
                std::string names;
                for (int32_t k = 0; k < device->parameters.Count(); ++k)
                    names += (names.empty() ? "" : ", ") + Quote(device->parameters.Get(k)->name);
                error = DeviceWhere(spec, d, device) + ": unknown parameter " + Quote(name) +
                        (names.empty() ? std::string("; it has no parameters")
                                       : "; its parameters: " + names);
                return false;
            }
            std::string problem;
            if (!SetParameter(*device->parameters.Get(index), value, problem)) {
                error = DeviceWhere(spec, d, device) + ": parameter " + Quote(name) + ": " + problem;
                return false;
            }
        }
    }
    return true;
}

bool ConnectPorts(const GraphSpec& spec, Graph& graph, const std::vector<NodeId>& nodes,
                  std::string& error) {
    std::unordered_map<Port*, std::string> fed;  // inputs already linked, and by what
    for (size_t i = 0; i < spec.connections.size(); ++i) {
        const ConnectionSpec& c = spec.connections[i];
        std::string where = spec.file + ": connections[" + std::to_string(i) + "] (" + c.from.Text() +
                            " -> " + c.to.Text() + ")";
        // Both names must belong to devices of the spec, because the results are used as indices
        // into the nodes.
        int from = spec.FindDevice(c.from.device);
        int to = spec.FindDevice(c.to.device);
        Device* source = graph.Get(nodes[static_cast<size_t>(from)]);
        Device* target = graph.Get(nodes[static_cast<size_t>(to)]);
        int32_t output = 0;
        std::string problem;
        if (!ResolveOutput(source, c.from.port, output, problem)) {
            error = where + ": " + Quote(c.from.device) + " (" + source->GetName() + "): " + problem;
            return false;
        }
        ResolvedInput input;
        if (!ResolveInput(target, c.to.port, input, problem)) {
            error = where + ": " + Quote(c.to.device) + " (" + target->GetName() + "): " + problem;
            return false;
        }
        // Keyed by the port and not by its text, so "input 0" and the same input's own name count
        // as one port. The check comes before Connect so that the message can name the first link.
        if (auto already = fed.find(input.port); already != fed.end()) {
            error = where + ": " + c.to.device + "." + input.name + " is already fed by " + already->second +
                    "; an input takes one link";
            return false;
        }
        OutputPort* out = source->GetOutput(output);
        // Tested apart from Connect so that a mismatch can be explained by what each side gives
        // and takes. A refusal by Connect itself carries no such detail.
        if (!out->IsCompatible(input.port)) {
            error = where + ": type mismatch: " + c.from.device + "." + out->name + " gives " +
                    DescribeTypeMask(out->typeMask) + " but " + c.to.device + "." + input.name +
                    " takes " + DescribeTypeMask(input.port->typeMask);
            return false;
        }
        if (!graph.Connect(nodes[static_cast<size_t>(from)], output, nodes[static_cast<size_t>(to)], input.ref)) {
            error = where + ": the ports refused the link";
            return false;
        }
        fed.emplace(input.port, c.from.Text());
    }
    return true;
}

}  // namespace host::graph
