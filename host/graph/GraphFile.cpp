/*
 * Turns the JSON text of a graph into a checked GraphSpec, and a GraphSpec back into JSON.
 * ParseGraph feeds the text through StrictJson, which builds the document while refusing what a
 * plain parse would accept silently, and Reader then walks that document and fills the spec. Both
 * stop at the first problem by throwing GraphError, which ParseGraph turns into false and a
 * message. Reader's order matters: plug-ins are read before devices and devices before
 * connections, because each stage looks names up in the one before. The caller's graph is replaced
 * only after the last check has passed.
 */
#include "host/graph/GraphFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "host/platform/WholeFile.h"
#include "host/runtime/BuildModes.h"
#include "kit/BuildMode.h"

namespace host::graph {

using nlohmann::json;

namespace {

// Thrown inside the reader with a complete message; caught at the surface.
struct GraphError {
    // Already holds the file and the place, so ParseGraph hands it out unchanged.
    std::string message;
};

// World coordinates (extent corners, device positions) beyond this make the
// single-precision arithmetic of a build (differences, their squares)
// overflow to infinity.
constexpr double kMaxCoordinate = 1.0e18;

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

std::string TypeName(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "true/false";
        case json::value_t::string: return "a text";
        case json::value_t::array: return "a list";
        case json::value_t::object: return "an object";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return "a number";
        default: return "something else";
    }
}

// Holds nothing but the file name for messages. The reading methods either return a converted
// value or leave through Fail, so their callers need no error checks of their own.
class Reader {
public:
    explicit Reader(std::string file) : file_(std::move(file)) {}

    // An empty `where` means the top of the file and leaves the place out: "g.json: the graph has
    // no ..." against "g.json: world.extent: ...". Being noreturn, it lets a branch end here
    // without a return value.
    [[noreturn]] void Fail(const std::string& where, const std::string& what) const {
        throw GraphError{file_ + ": " + (where.empty() ? "" : where + ": ") + what};
    }

    // The value must already be known to be an object, because key() throws on iterators of other
    // JSON kinds. Callers therefore run Expect first.
    void CheckKeys(const json& object, const std::string& where,
                   std::initializer_list<const char*> known) const {
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool ok = std::any_of(known.begin(), known.end(),
                                  [&](const char* k) { return it.key() == k; });
            if (!ok) {
                std::string list;
                for (const char* k : known) list += std::string(list.empty() ? "" : ", ") + k;
                Fail(where, "unknown field " + Quote(it.key()) + " (known fields: " + list + ")");
            }
        }
    }

    // Returns the reference it was given, so that a check and the conversion after it fit in one
    // expression.
    const json& Expect(const json& value, json::value_t type, const std::string& where,
                       const char* wanted) const {
        // The library stores 5, -5 and 5.0 under three different number types. Asking for
        // number_float therefore stands for a number of whichever type, while the other types must
        // match exactly.
        bool ok = value.type() == type ||
                  (type == json::value_t::number_float && value.is_number());
        if (!ok) Fail(where, std::string("expected ") + wanted + ", found " + TypeName(value));
        return value;
    }

    std::string Text(const json& value, const std::string& where) const {
        return Expect(value, json::value_t::string, where, "a text").get<std::string>();
    }
    bool Bool(const json& value, const std::string& where) const {
        return Expect(value, json::value_t::boolean, where, "true or false").get<bool>();
    }
    double Number(const json& value, const std::string& where) const {
        double d = Expect(value, json::value_t::number_float, where, "a number").get<double>();
        if (!std::isfinite(d)) Fail(where, "the number is not finite");
        return d;
    }
    float Float(const json& value, const std::string& where) const {
        double d = Number(value, where);
        // Single precision ends near 3.4e38, so a value that passes here cannot become infinite in
        // the cast below.
        if (std::fabs(d) > 3.0e38) Fail(where, "the number is too large for a 32-bit float");
        return static_cast<float>(d);
    }
    float Coordinate(const json& value, const std::string& where) const {
        const float f = Float(value, where);
        // At the limit, two corners lie 2e18 apart and the square of that is 4e36, which still
        // leaves room below the 3.4e38 a float can hold.
        if (std::fabs(f) > kMaxCoordinate)
            Fail(where, "a world coordinate must lie between -1e18 and 1e18 (beyond that, a build's arithmetic "
                        "leaves the finite range)");
        return f;
    }
    // Goes through double, so 3.0 counts as a whole number and 3.5 is refused. The bound keeps the
    // result within int32_t, which callers rely on when they narrow it; -2147483648 is refused
    // too, as the bound applies to the absolute value.
    int64_t Integer(const json& value, const std::string& where) const {
        double d = Number(value, where);
        if (d != std::floor(d)) Fail(where, "expected a whole number");
        if (std::fabs(d) > 2147483647.0) {
            char text[32];
            std::snprintf(text, sizeof text, "%g", d);
            Fail(where, std::string("the number ") + text + " is too large");
        }
        return static_cast<int64_t>(d);
    }

    // Fields left out keep the defaults of WorldSpec. A field given as null is not left out:
    // contains() finds it and the type check refuses it. The tile members are never read from a
    // file.
    WorldSpec World(const json& value) const {
        const std::string where = "world";
        Expect(value, json::value_t::object, where, "an object with \"extent\" and \"resolution\"");
        CheckKeys(value, where, {"extent", "resolution", "heightScale"});
        WorldSpec world;
        if (value.contains("extent")) {
            const json& extent = value["extent"];
            if (!extent.is_array() || extent.size() != 4)
                Fail(where + ".extent", "expected a list of four numbers [x0, y0, x1, y1]");
            for (size_t i = 0; i < 4; ++i)
                world.extent[i] = Coordinate(extent[i], where + ".extent[" + std::to_string(i) + "]");
            // Compares the values after rounding to float, so corners that differ in the text can
            // still be refused: 16777216 and 16777217 become the same float. A positive span on
            // both sides is what keeps the division in Width and Height valid.
            if (!(world.extent[2] > world.extent[0]) || !(world.extent[3] > world.extent[1]))
                Fail(where + ".extent", "x1 must be greater than x0 and y1 greater than y0");
        }
        if (value.contains("resolution")) {
            int64_t r = Integer(value["resolution"], where + ".resolution");
            // Tested as int64_t before narrowing. A value above kMaxResolution is accepted here,
            // since whether the world is built in tiles is not known while reading.
            if (r < 2 || r > kMaxTiledResolution)
                Fail(where + ".resolution", "must lie between 2 and " + std::to_string(kMaxTiledResolution) +
                                                " samples (more than " + std::to_string(kMaxResolution) +
                                                " only when built in tiles), found " + std::to_string(r));
            world.resolution = static_cast<int32_t>(r);
        }
        if (value.contains("heightScale")) {
            world.heightScale = Float(value["heightScale"], where + ".heightScale");
            // Tests the rounded float, so a tiny positive number such as 1e-60, which rounds to
            // zero, is refused as well.
            if (!(world.heightScale > 0.0f))
                Fail(where + ".heightScale", "must be a positive number of metres per unit of height");
        }
        return world;
    }

    // Takes the mode as a name or as a number. Narrowing before ValidMode loses nothing, because
    // Integer has already bounded the value.
    int32_t Mode(const json& value) const {
        if (value.is_string()) {
            std::string m = value.get<std::string>();
            int32_t mode = ModeFull;
            if (host::runtime::ParseModeName(m, mode)) return mode;
            Fail("mode", "unknown build mode " + Quote(m) + " (full, preview or third, or 0, 1, 2)");
        }
        int64_t m = Integer(value, "mode");
        if (!hxkit::ValidMode(static_cast<int32_t>(m)))
            Fail("mode", "the build mode must be 0 (full), 1 (preview) or 2 (third)");
        return static_cast<int32_t>(m);
    }

    // Appends to graph.plugins, which is still empty at this point because Graph refuses a file
    // that gives both "plugin" and "plugins".
    void Plugins(const json& value, GraphSpec& graph) const {
        const json& list = Expect(value, json::value_t::array, "plugins", "a list of plug-in files");
        if (list.empty()) Fail("plugins", "the list of plug-ins is empty");
        for (size_t i = 0; i < list.size(); ++i) {
            std::string where = "plugins[" + std::to_string(i) + "]";
            std::string file = Text(list[i], where);
            if (file.empty()) Fail(where, "the plug-in file is empty");
            // Compares by plug-in name, not just by text: "Terraces64.so" followed by
            // "Terraces.dll" is a repeat. Otherwise a device naming "Terraces" could mean either
            // entry.
            for (const std::string& before : graph.plugins)
                if (NamesPlugin(file, before))
                    Fail(where, Quote(file) + " names the plug-in " + Quote(before) + " a second time");
            graph.plugins.push_back(file);
        }
    }

    static std::string QuotedList(const std::vector<std::string>& texts) {
        std::string list;
        for (const std::string& t : texts) list += (list.empty() ? "" : ", ") + Quote(t);
        return list;
    }

    // Checks one device on its own. Whether its name is unique and its plug-in is listed is left
    // to Graph, which sees the whole list.
    DeviceSpec Device(const json& value, size_t index) const {
        std::string where = "devices[" + std::to_string(index) + "]";
        Expect(value, json::value_t::object, where, "an object");
        DeviceSpec device;
        // The name is read before the unknown-field check so that later messages can say device
        // "noise" instead of devices[0].
        if (!value.contains("name")) Fail(where, "the device has no \"name\"");
        device.name = Text(value["name"], where + ".name");
        if (device.name.empty()) Fail(where + ".name", "the name is empty");
        // Names become file names of the pictures: nothing that leads out
        // of the picture folder or that file systems refuse.
        for (char c : device.name)
            if (c == '.' || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
                c == '<' || c == '>' || c == '|' || static_cast<unsigned char>(c) < 32)
                Fail(where + ".name", "a device name may not contain . / \\ : * ? \" < > | or control "
                                      "characters: " + Quote(device.name));
        where = "device " + Quote(device.name);
        CheckKeys(value, where,
                  {"name", "tag", "plugin", "label", "enabled", "bypass", "position", "coordinateMode",
                   "parameters"});
        if (!value.contains("tag")) Fail(where, "the device has no \"tag\"");
        device.tag = Text(value["tag"], where + ".tag");
        // size() counts bytes, so a letter outside ASCII takes more than one of the four.
        if (device.tag.size() != 4) Fail(where + ".tag", "a tag has four letters, found " + Quote(device.tag));
        if (value.contains("plugin")) {
            device.plugin = Text(value["plugin"], where + ".plugin");
            // In DeviceSpec an empty plug-in means that none was named, so an empty text in the
            // file is refused instead of being taken for that.
            if (device.plugin.empty()) Fail(where + ".plugin", "the plug-in file is empty");
        }
        if (value.contains("label")) {
            std::string label = Text(value["label"], where + ".label");
            // Counted in bytes of UTF-8, so accented letters use up more than one of the 23.
            if (label.size() > 23) Fail(where + ".label", "a label has at most 23 characters");
            device.label = label;
        }
        // Optional members stay unset when the field is absent. That keeps "not given" apart from
        // false, and GraphToJson writes back only what was given.
        if (value.contains("enabled")) device.enabled = Bool(value["enabled"], where + ".enabled");
        if (value.contains("bypass")) device.bypass = Bool(value["bypass"], where + ".bypass");
        if (value.contains("position")) {
            const json& p = value["position"];
            if (!p.is_array() || p.size() != 2) Fail(where + ".position", "expected a list of two numbers [x, y]");
            device.position = std::array<float, 2>{Coordinate(p[0], where + ".position[0]"),
                                                   Coordinate(p[1], where + ".position[1]")};
        }
        if (value.contains("coordinateMode")) {
            const json& m = value["coordinateMode"];
            if (m.is_string()) {
                std::string text = m.get<std::string>();
                // The words become the numbers 0 and 1, with both spellings of the second
                // accepted. GraphToJson later writes the number, not the word.
                if (text == "world") device.coordinateMode = 0;
                else if (text == "normalised" || text == "normalized") device.coordinateMode = 1;
                else Fail(where + ".coordinateMode", "expected \"world\", \"normalised\", 0 or 1");
            } else {
                int64_t mode = Integer(m, where + ".coordinateMode");
                if (mode < 0 || mode > 255) Fail(where + ".coordinateMode", "expected 0 (world) or 1 (normalised)");
                device.coordinateMode = static_cast<int32_t>(mode);
            }
        }
        if (value.contains("parameters")) {
            const json& params = value["parameters"];
            Expect(params, json::value_t::object, where + ".parameters", "an object of parameter values by name");
            for (auto it = params.begin(); it != params.end(); ++it) {
                std::string at = where + ": parameter " + Quote(it.key());
                // Only the kind of value is checked. Whether the parameter exists, and whether a
                // text is one of its choices, cannot be told without the plug-in.
                if (!it.value().is_number() && !it.value().is_string())
                    Fail(at, "expected a number or the name of a choice, found " + TypeName(it.value()));
                // Called for its check alone and the result is dropped. The JSON value itself is
                // stored below, so a whole number stays a whole number when written out again.
                if (it.value().is_number()) Number(it.value(), at);
                device.parameters.emplace_back(it.key(), it.value());
            }
        }
        return device;
    }

    // Splits at the first dot: "invert.input 0" gives device "invert" and port "input 0", and
    // "a.b.c" gives port "b.c". Without a dot the whole text is the device and the port stays
    // empty, meaning the default one. The device list must be complete by now, but the port name
    // is not checked against anything.
    Endpoint Port(const json& value, const std::string& where, const GraphSpec& graph) const {
        std::string text = Text(value, where);
        Endpoint end;
        size_t dot = text.find('.');
        end.device = text.substr(0, dot);
        if (dot != std::string::npos) {
            end.port = text.substr(dot + 1);
            if (end.port.empty()) Fail(where, "no port name after the dot in " + Quote(text));
        }
        // This also catches an empty text, as no device has an empty name.
        if (graph.FindDevice(end.device) < 0) {
            std::string names;
            for (const auto& d : graph.devices) names += (names.empty() ? "" : ", ") + d.name;
            Fail(where, "no device named " + Quote(end.device) +
                            (names.empty() ? std::string(" (the file has no devices)")
                                           : " (devices: " + names + ")"));
        }
        return end;
    }

    // Each endpoint must have passed Port first. FindDevice would otherwise return -1, which the
    // casts below would turn into a huge index.
    void CheckCycles(const GraphSpec& graph) const {
        // Depth-first search over "feeds" edges with an explicit stack (a
        // chain of any length fits); a node reached again while on the path
        // closes a cycle, which is reported along its path.
        size_t n = graph.devices.size();
        // feeds[v] lists the devices that v sends to. Two connections between the same pair give
        // two entries, which costs a second look but changes no result.
        std::vector<std::vector<size_t>> feeds(n);
        for (const auto& c : graph.connections)
            feeds[static_cast<size_t>(graph.FindDevice(c.from.device))].push_back(
                static_cast<size_t>(graph.FindDevice(c.to.device)));
        // A finished device is never entered again, so the search looks at each connection at most
        // once, however many ways lead to a device.
        std::vector<int> state(n, 0);  // 0 new, 1 on the path, 2 done
        std::vector<std::pair<size_t, size_t>> path;  // node, next edge
        for (size_t root = 0; root < n; ++root) {
            if (state[root] != 0) continue;
            state[root] = 1;
            path.emplace_back(root, 0);
            while (!path.empty()) {
                // Both names refer into path.back(), so neither may be used after an emplace_back,
                // which can move the elements. That is why the edge counter is advanced and w
                // copied before anything is pushed.
                auto& [v, next] = path.back();
                // All outgoing edges have been followed without closing a cycle, so no later path
                // through this device can find one either.
                if (next == feeds[v].size()) {
                    state[v] = 2;
                    path.pop_back();
                    continue;
                }
                const size_t w = feeds[v][next++];
                // With a -> b, b -> c and c -> a, the path holds a, b, c when the edge back to a
                // turns up. Printing starts at a's place on the path and repeats a at the end: "a
                // -> b -> c -> a". Devices that merely lead into the cycle are left out, and a
                // device connected to itself gives "a -> a".
                if (state[w] == 1) {
                    std::string cycle;
                    auto start = std::find_if(path.begin(), path.end(), [w](const auto& p) { return p.first == w; });
                    for (auto it = start; it != path.end(); ++it) cycle += graph.devices[it->first].name + " -> ";
                    cycle += graph.devices[w].name;
                    Fail("connections", "the connections form a cycle: " + cycle);
                }
                if (state[w] == 0) {
                    state[w] = 1;
                    path.emplace_back(w, 0);
                }
            }
        }
    }

    // "devices" is the only required field, and its list may be empty. Everything else keeps the
    // defaults of GraphSpec when absent.
    void Graph(const json& root, GraphSpec& graph) const {
        Expect(root, json::value_t::object, "", "a graph object at the top");
        CheckKeys(root, "", {"plugin", "plugins", "world", "mode", "devices", "connections", "comment"});
        if (root.contains("plugin") && root.contains("plugins"))
            Fail("plugins", "give either \"plugin\" or \"plugins\", not both");
        if (root.contains("plugin")) graph.plugins.push_back(Text(root["plugin"], "plugin"));
        if (root.contains("plugins")) Plugins(root["plugins"], graph);
        if (root.contains("world")) graph.world = World(root["world"]);
        if (root.contains("mode")) graph.mode = Mode(root["mode"]);
        if (!root.contains("devices")) Fail("", "the graph has no \"devices\" list");
        const json& devices = Expect(root["devices"], json::value_t::array, "devices", "a list of devices");
        for (size_t i = 0; i < devices.size(); ++i) {
            DeviceSpec device = Device(devices[i], i);
            // Must come before the push_back below, or the device would find itself.
            if (graph.FindDevice(device.name) >= 0)
                Fail("devices[" + std::to_string(i) + "]", "a second device named " + Quote(device.name));
            // A device may name its plug-in in another form than the list does, since NamesPlugin
            // compares without folder, suffix and "64". If the graph lists no plug-ins, any
            // plug-in named by a device is refused.
            if (!device.plugin.empty() &&
                std::none_of(graph.plugins.begin(), graph.plugins.end(),
                             [&](const std::string& file) { return NamesPlugin(device.plugin, file); }))
                Fail("device " + Quote(device.name) + ".plugin",
                     Quote(device.plugin) + " is not one of the graph's plug-ins" +
                         (graph.plugins.empty() ? std::string(" (it names none)")
                                                : " (" + QuotedList(graph.plugins) + ")"));
            graph.devices.push_back(std::move(device));
        }
        if (root.contains("connections")) {
            const json& list = Expect(root["connections"], json::value_t::array, "connections",
                                      "a list of connections");
            for (size_t i = 0; i < list.size(); ++i) {
                std::string where = "connections[" + std::to_string(i) + "]";
                Expect(list[i], json::value_t::object, where, "an object with \"from\" and \"to\"");
                CheckKeys(list[i], where, {"from", "to"});
                if (!list[i].contains("from") || !list[i].contains("to"))
                    Fail(where, "a connection needs both \"from\" and \"to\"");
                ConnectionSpec c;
                c.from = Port(list[i]["from"], where + ".from", graph);
                c.to = Port(list[i]["to"], where + ".to", graph);
                graph.connections.push_back(std::move(c));
            }
        }
        // Runs last because it needs the full list of connections, with their devices already
        // verified.
        CheckCycles(graph);
    }

private:
    std::string file_;
};

// Builds the document like the library's own reader, watching it on the
// way: a field given twice in one object, or a text (field name or value)
// holding a NUL, is refused with its place, as neither can be taken
// silently (the second value would win, the NUL would cut the name).
class StrictJson final : public nlohmann::json_sax<json> {
public:
    // The DOM builder keeps a reference to `root` and fills it as events arrive, so `root` must
    // outlive this object.
    StrictJson(json& root, std::string file) : dom_(root), file_(std::move(file)) {}

    // Scalar returns true in all cases, so the && only puts the counting before the forwarding.
    bool null() override { return Scalar() && dom_.null(); }
    bool boolean(bool v) override { return Scalar() && dom_.boolean(v); }
    bool number_integer(number_integer_t v) override { return Scalar() && dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) override { return Scalar() && dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& text) override {
        return Scalar() && dom_.number_float(v, text);
    }
    bool string(string_t& v) override {
        if (v.find('\0') != std::string::npos) Refuse("the text " + Printable(v) + " holds a NUL character");
        return Scalar() && dom_.string(v);
    }
    bool binary(binary_t& v) override { return Scalar() && dom_.binary(v); }
    // The new frame goes on before the contents arrive, and its flag tells Refuse whether to print
    // a field name or an index for it.
    bool start_object(std::size_t n) override {
        frames_.emplace_back(false);
        return dom_.start_object(n);
    }
    bool end_object() override { return End() && dom_.end_object(); }
    bool start_array(std::size_t n) override {
        frames_.emplace_back(true);
        return dom_.start_array(n);
    }
    bool end_array() override { return End() && dom_.end_array(); }
    // An object's frame is on top whenever a field name arrives. The name is kept in the frame so
    // that a refusal deeper inside can tell which field led there.
    bool key(string_t& key) override {
        Frame& frame = frames_.back();
        frame.key = key;
        if (key.find('\0') != std::string::npos)
            Refuse("the field name " + Printable(key) + " holds a NUL character");
        // The set belongs to this one object, so "name" may appear in each device but not twice in
        // the same one.
        if (!frame.keys.insert(key).second) Refuse("the field " + Printable(key) + " is given twice");
        return dom_.key(key);
    }
    // Throws instead of returning false, so a failed parse reaches ParseGraph as an exception.
    // Throwing *e through the cast pointer keeps the concrete type, without which the byte
    // position of a parse_error would be lost to the handler.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        // The library's exception, of its own type, for the caller's message.
        if (auto* e = dynamic_cast<const json::parse_error*>(&ex)) throw *e;
        if (auto* e = dynamic_cast<const json::out_of_range*>(&ex)) throw *e;
        throw json::other_error::create(501, ex.what(), nullptr);
    }

private:
    struct Frame {
        explicit Frame(bool isArray) : array(isArray) {}
        bool array;
        // Items finished so far, which is also the index of the item being read.
        size_t index = 0;
        std::string key;
        std::set<std::string> keys;
    };
    bool Scalar() {
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
        return true;
    }
    // A closed object or list is itself one finished item of whatever holds it, so the count moves
    // on after its own frame is gone.
    bool End() {
        frames_.pop_back();
        return Scalar();
    }
    static std::string Printable(const std::string& text) {
        std::string out = "\"";
        for (char c : text) out += c == '\0' ? std::string("\\u0000") : std::string(1, c);
        return out + "\"";
    }
    [[noreturn]] void Refuse(const std::string& what) const {
        // The place: the fields and list items leading to the object.
        std::string where;
        // Stops before the innermost frame, so the place is that of the object or list at fault.
        // For a repeated field in the second device, the root frame gives "devices" and the list
        // frame, with one item finished, gives "[1]": "devices[1]".
        for (size_t i = 0; i + 1 < frames_.size(); ++i) {
            const Frame& f = frames_[i];
            if (f.array) where += "[" + std::to_string(f.index) + "]";
            else where += (where.empty() ? "" : ".") + f.key;
        }
        throw GraphError{file_ + ": " + (where.empty() ? "" : where + ": ") + what};
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    std::string file_;
    std::vector<Frame> frames_;
};

void LineAndColumn(const std::string& text, size_t byte, size_t& line, size_t& column) {
    line = 1;
    column = 1;
    for (size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
}

}  // namespace

// For an extent of 100 by 50 at resolution 512, the width is 512 and the height 512 * 50 / 100 =
// 256. Fractions are cut off, and a very narrow side is raised to 2 samples: 1000 by 1 at 256
// would give 0.256 rows. A tile's own count comes first, as it cannot be derived this way.
int32_t WorldSpec::Width() const {
    if (tileWidth > 0) return tileWidth;
    float spanX = extent[2] - extent[0];
    float spanY = extent[3] - extent[1];
    float maxSpan = spanX > spanY ? spanX : spanY;
    return static_cast<int32_t>(std::max(2.0f, static_cast<float>(resolution) * spanX / maxSpan));
}

int32_t WorldSpec::Height() const {
    if (tileHeight > 0) return tileHeight;
    float spanX = extent[2] - extent[0];
    float spanY = extent[3] - extent[1];
    float maxSpan = spanX > spanY ? spanX : spanY;
    return static_cast<int32_t>(std::max(2.0f, static_cast<float>(resolution) * spanY / maxSpan));
}

// Recognises a tile by its name, while Width and Height go by the tile counts, so whoever makes a
// tile must set all of them together. For a whole world the float corners are just widened.
std::array<double, 4> WorldSpec::Place() const {
    if (!tileName.empty()) return tilePlace;
    return {extent[0], extent[1], extent[2], extent[3]};
}

// Uses the single-precision extent for tiles too; tilePlace is given out by Place alone.
runtime::WorldSection WorldSpec::Section() const {
    runtime::WorldSection section;
    section.x0 = extent[0];
    section.y0 = extent[1];
    section.x1 = extent[2];
    section.y1 = extent[3];
    return section;
}

// Enters only the devices added since the last call, so looking up names while the list grows
// stays cheap. Though const, it changes byName_ and indexed_, so threads sharing a graph must not
// call it at the same time.
int GraphSpec::FindDevice(const std::string& name) const {
    if (indexed_ > devices.size()) {  // the list was replaced by a shorter one
        byName_.clear();
        indexed_ = 0;
    }
    // emplace leaves an existing entry alone, which is why the first of several devices with the
    // same name wins.
    for (; indexed_ < devices.size(); ++indexed_) byName_.emplace(devices[indexed_].name, static_cast<int>(indexed_));
    auto found = byName_.find(name);
    if (found == byName_.end()) return -1;
    // The entry is believed only if the device at that index still carries the name.
    if (devices[static_cast<size_t>(found->second)].name == name) return found->second;
    // A name was changed in place: index the list again.
    byName_.clear();
    indexed_ = 0;
    // Goes no deeper than one level: the rebuilt index matches the current names, so the second
    // call either finds a true match or returns -1.
    return FindDevice(name);
}

bool ParseGraph(const std::string& text, const std::string& fileName, GraphSpec& graph,
                std::string& error) {
    json root;
    try {
        StrictJson strict(root, fileName);
        // The returned flag is not needed, since StrictJson reports failures by throwing.
        json::sax_parse(text, &strict);
    } catch (const GraphError& e) {
        error = e.message;
        return false;
    } catch (const json::parse_error& e) {
        size_t line, column;
        LineAndColumn(text, e.byte, line, column);
        // The library's own text after its position prefix.
        std::string what = e.what();
        size_t colon = what.find(": ", what.find("parse error"));
        std::string detail = colon == std::string::npos ? what : what.substr(colon + 2);
        error = fileName + ":" + std::to_string(line) + ":" + std::to_string(column) +
                ": not valid JSON: " + detail;
        return false;
    } catch (const json::exception& e) {
        // Other refusals of the reader (a number too large, ...) carry no
        // position; keep the library's text after its "[json.exception...]".
        std::string what = e.what();
        size_t bracket = what.find("] ");
        error = fileName + ": not valid JSON: " +
                (bracket == std::string::npos ? what : what.substr(bracket + 2));
        return false;
    }
    // Filled apart from the caller's graph, so a refusal halfway through leaves that one as it
    // was.
    GraphSpec parsed;
    parsed.file = fileName;
    try {
        Reader(fileName).Graph(root, parsed);
    } catch (const GraphError& e) {
        error = e.message;
        return false;
    }
    graph = std::move(parsed);
    return true;
}

// The path serves both to open the file and as the file name in messages. A failed read returns
// the error text that ReadWholeFile was given to fill.
bool ReadGraphFile(const std::string& path, GraphSpec& graph, std::string& error) {
    std::string text;
    if (!platform::ReadWholeFile(path, "graph file", text, error)) return false;
    // A project given where a graph belongs: say which command takes it.
    if (text.compare(0, 4, "HXPF") == 0) {
        // Without this check the file would go to the JSON parser and be reported as a syntax
        // error, which says nothing about what it really is.
        error = path + ": is a project file, not a graph file: hxhost open restores it";
        return false;
    }
    return ParseGraph(text, path, graph, error);
}

// "lib/Terraces64.so" becomes "Terraces64.so", then "Terraces64", then "Terraces". The suffix has
// to go before the "64", which is at the end only once the suffix is off. What counts as a folder
// separator follows the system this runs on, and letter case matters.
std::string PluginName(const std::string& text) {
    namespace fs = std::filesystem;
    std::string name = fs::path(text).filename().string();
    for (const char* suffix : {".so", ".dll", ".dylib"}) {
        const size_t n = std::strlen(suffix);
        // The strict > leaves a name that is nothing but a suffix whole, so the result does not
        // become empty; the "64" step below does the same. At most one suffix is removed.
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) {
            name.resize(name.size() - n);
            break;
        }
    }
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "64") == 0) name.resize(name.size() - 2);
    return name;
}

bool NamesPlugin(const std::string& name, const std::string& file) {
    // Equal texts are settled without taking the names apart.
    return name == file || PluginName(name) == PluginName(file);
}

// Writes neither the file name nor the tile members, as the format has no fields for them.
json GraphToJson(const GraphSpec& graph) {
    json root = json::object();
    // One plug-in uses the single form and several use the list. With none, both fields are left
    // out, because Plugins refuses an empty list.
    if (graph.plugins.size() == 1) root["plugin"] = graph.plugins[0];
    if (graph.plugins.size() > 1) root["plugins"] = graph.plugins;
    root["world"] = {{"extent", graph.world.extent}, {"resolution", graph.world.resolution}};
    // Left out at its default of 1, which reading restores.
    if (graph.world.heightScale != 1.0f) root["world"]["heightScale"] = graph.world.heightScale;
    root["mode"] = host::runtime::ModeName(graph.mode);
    json devices = json::array();
    for (const DeviceSpec& d : graph.devices) {
        json device = {{"name", d.name}, {"tag", d.tag}};
        if (!d.plugin.empty()) device["plugin"] = d.plugin;
        if (d.label) device["label"] = *d.label;
        // Tests whether a value was given, not what it is, so an explicit false is written too.
        if (d.enabled) device["enabled"] = *d.enabled;
        if (d.bypass) device["bypass"] = *d.bypass;
        if (d.position) device["position"] = *d.position;
        if (d.coordinateMode) device["coordinateMode"] = *d.coordinateMode;
        if (!d.parameters.empty()) {
            json params = json::object();
            for (const auto& [name, value] : d.parameters) params[name] = value;
            device["parameters"] = params;
        }
        devices.push_back(device);
    }
    root["devices"] = devices;
    // Written even when empty. Endpoint::Text leaves out the dot for a default port, giving the
    // short form that Port reads back.
    json connections = json::array();
    for (const ConnectionSpec& c : graph.connections)
        connections.push_back({{"from", c.from.Text()}, {"to", c.to.Text()}});
    root["connections"] = connections;
    return root;
}

}  // namespace host::graph
