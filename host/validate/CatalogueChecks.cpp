// Checks of the catalogue and of what a fresh device answers.
#include <cstring>
#include <set>
#include <vector>

#include "host/runtime/PluginLibrary.h"
#include "host/validate/Checks.h"
#include "host/validate/Rig.h"
#include "contract/Device.h"

namespace host::validate {

namespace {

// Makes text for messages from a buffer that may lack its terminator: at most `bound` bytes are
// read. A tag of four letters with a bound of 4 is shown whole, and a null pointer gives the word
// null without quotes.
std::string Quoted(const char* text, size_t bound) {
    return text ? "\"" + std::string(text, strnlen(text, bound)) + "\"" : std::string("null");
}

// Accepts 0x20 (space) to 0x7E (tilde). The argument is unsigned so that bytes from 0x80 up do not
// turn negative and are refused by the upper limit.
bool Printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// The descriptor of catalogue entry `index` exactly as GetDevPlugin wrote
// it over a record of zeros.
bool RawDescriptor(const Subject& subject, int32_t index, DeviceDescriptor& out) {
    // Bytes the plugin does not write stay 0, padding included. Two records can therefore be
    // compared with memcmp, and an unset field is seen as null or empty.
    std::memset(&out, 0, sizeof out);
    return subject.library->GetDevPlugin()(index, &out);
}

}  // namespace

Outcome CheckCatalogue(const Subject& subject) {
    // This list was gathered when the library was loaded; the calls below ask the plugin again and
    // compare its answers with it.
    const auto& catalogue = subject.library->Catalogue();
    if (catalogue.empty()) return Outcome::Fail("GetDevPlugin(0) answers false: the catalogue is empty");
    const int32_t count = static_cast<int32_t>(catalogue.size());
    GetDevPluginFn get = subject.library->GetDevPlugin();
    // The indices just outside both ends, one further on, and the lowest int32_t. With 3 entries
    // these are -1, 3, 4 and INT32_MIN; index 2 is the last valid one.
    for (int32_t index : {-1, count, count + 1, INT32_MIN}) {
        DeviceDescriptor record;
        // The record is filled with a pattern other than zero, so that a plugin which clears the
        // record before refusing is noticed too.
        std::memset(&record, 0xA5, sizeof record);
        DeviceDescriptor before = record;
        if (get(index, &record))
            return Outcome::Fail("GetDevPlugin(" + std::to_string(index) + ") answers true for an index "
                                 "outside the catalogue of " + std::to_string(count));
        // A refusal must leave every byte as it was, so the whole record is compared with the copy
        // taken before the call.
        if (std::memcmp(&record, &before, sizeof record) != 0)
            return Outcome::Fail("GetDevPlugin(" + std::to_string(index) + ") answered false but wrote into the record");
    }
    // Index 0 is known to be valid here, because an empty catalogue has already returned. A
    // refusal can thus only be due to the null record.
    if (get(0, nullptr)) return Outcome::Fail("GetDevPlugin(0, null) answers true");
    // Compares each pair once. Only the first four bytes count as the tag here; the zeros after
    // them are tested by CheckDescriptor.
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = i + 1; j < count; ++j)
            if (std::memcmp(catalogue[i].tag, catalogue[j].tag, 4) == 0)
                return Outcome::Fail("entries " + std::to_string(i) + " and " + std::to_string(j) +
                                     " share the tag " + Quoted(catalogue[i].tag, 4));
    return Outcome::Pass(std::to_string(count) + " device type(s)");
}

// Works in two stages: first the record as the plugin writes it, then a device made from it, whose
// own answers must agree with the record. The stages are in this order because making the device
// uses fields the first stage has tested.
Outcome CheckDescriptor(const Subject& subject) {
    DeviceDescriptor d;
    if (!RawDescriptor(subject, subject.index, d))
        return Outcome::Fail("GetDevPlugin answers false now for an entry it listed");
    DeviceDescriptor again;
    // The || asks for the second record before comparing, so a refusal on the second call also
    // counts as a difference.
    if (!RawDescriptor(subject, subject.index, again) || std::memcmp(&d, &again, sizeof d) != 0)
        return Outcome::Fail("GetDevPlugin gives a different record on a second call");
    // Tested through unsigned char, so that a byte such as 0xE9 is reported as 233 and not as a
    // negative number.
    for (int i = 0; i < 4; ++i)
        if (!Printable(static_cast<unsigned char>(d.tag[i])))
            return Outcome::Fail("tag byte " + std::to_string(i) + " is " +
                                 std::to_string(static_cast<unsigned char>(d.tag[i])) +
                                 ", not a printable character");
    // The first of these four bytes ends the tag as a C string, which is why later comparisons of
    // tags take 5 bytes.
    for (int i = 4; i < 8; ++i)
        if (d.tag[i] != 0)
            return Outcome::Fail("tag byte " + std::to_string(i) + " (terminator or padding) is " +
                                 std::to_string(static_cast<unsigned char>(d.tag[i])) + ", not 0");
    // Termination is tested before the name is used as a string; strncmp and the messages below
    // are bounded as well.
    if (!std::memchr(d.name, 0, sizeof d.name)) return Outcome::Fail("the name is not terminated within 64 bytes");
    if (d.name[0] == 0) return Outcome::Fail("the name is empty");
    // The kinds are single bits, but a device must be exactly one of them: 5, a generator and
    // filter together, is refused.
    if (d.kind != KindGenerator && d.kind != KindOutput && d.kind != KindFilter)
        return Outcome::Fail("kind " + std::to_string(d.kind) + " is none of 1 (generator), 2 (output), 4 (filter)");
    if (!d.factory) return Outcome::Fail("no factory");
    if (!d.deleter) return Outcome::Fail("no deleter");
    if (d.spareText[0] != 0) return Outcome::Fail("spareText is not empty");

    // Factory and deleter are known to be set by now, so a device can be made and later given
    // back.
    OwnedDevice device = MakeDevice(d);
    if (!device) return Outcome::Fail("the factory gave no device");
    // Five bytes take in the terminator, so a device whose tag runs on after the same four letters
    // does not match.
    if (std::memcmp(device->tag, d.tag, 5) != 0)
        return Outcome::Fail("the device's tag " + Quoted(device->tag, 5) + " is not the catalogue's " + Quoted(d.tag, 5));
    const char* name = device->GetName();
    // strncmp stops at the terminator, so bytes behind the name in the record play no part. Null
    // is tested first because strncmp may not be given it.
    if (!name || std::strncmp(name, d.name, sizeof d.name) != 0)
        return Outcome::Fail("GetName answers " + Quoted(name, 64) + ", the catalogue says " + Quoted(d.name, 64));
    if (device->GetKind() != d.kind)
        return Outcome::Fail("GetKind answers " + std::to_string(device->GetKind()) + ", the catalogue says " +
                             std::to_string(d.kind));
    // The device carries its own copies of the two pointers; they must be the same functions, not
    // merely ones that act alike.
    if (device->factory != d.factory || device->deleter != d.deleter)
        return Outcome::Fail("the device's factory and deleter members are not the catalogue's");
    const char* description = device->GetDescription();
    if (!description || description[0] == 0) return Outcome::Fail("GetDescription gives no text");
    // A result equal to the limit means that no zero was found in the first 65536 bytes. The
    // longest text accepted has 65535 characters.
    if (strnlen(description, 1 << 16) == (1 << 16)) return Outcome::Fail("GetDescription's text is not terminated");
    return Outcome::Pass();
}

Outcome CheckInstances(const Subject& subject) {
    const DeviceDescriptor& d = subject.Descriptor();
    // Taken before the first factory call and compared after the block below has closed, when all
    // devices are gone.
    const LiveCount before = LiveCount::Now();
    {
        constexpr int kCount = 16;
        std::vector<OwnedDevice> devices;
        std::set<Device*> seen;
        for (int i = 0; i < kCount; ++i) {
            devices.push_back(MakeDevice(d));
            Device* device = devices.back().get();
            if (!device) return Outcome::Fail("factory call " + std::to_string(i + 1) + " gave no device");
            // All devices stay alive in the vector, so an address can come twice only if the
            // factory handed out the same object again, not because memory was reused.
            if (!seen.insert(device).second)
                return Outcome::Fail("factory call " + std::to_string(i + 1) + " gave a device it gave before");
            if (std::memcmp(device->tag, d.tag, 5) != 0 || device->GetKind() != d.kind)
                return Outcome::Fail("factory call " + std::to_string(i + 1) + " gave a device of another type");
        }
        // An edit of one device shows in no other.
        Device* first = devices.front().get();
        // The first and the last of the 16 are compared, with all the other factory calls from the
        // second onwards lying between them or ending in the last.
        Device* second = devices.back().get();
        // Kept as a copy, so that the comparison after SetLabel does not read the same storage
        // twice and miss a change.
        const std::string label = second->GetLabel() ? second->GetLabel() : "";
        first->SetLabel("Validated");
        if ((second->GetLabel() ? second->GetLabel() : "") != label)
            return Outcome::Fail("a label set on one device shows on another");
        for (int32_t i = 0; i < first->parameters.Count(); ++i) {
            Parameter* p = first->parameters.Get(i);
            Parameter* q = second->parameters.Get(i);
            // The loop counts the parameters of the first device, so a null here means the second
            // has none at that index.
            if (!q) return Outcome::Fail("two devices of one type have different parameters");
            const int32_t old = q->value.i;
            // Flipping the lowest bit gives a different value whatever the old one was: 6 becomes
            // 7 and 7 becomes 6. If both devices use the same storage, the change shows in q.
            p->value.i = old ^ 1;
            if (q->value.i != old)
                return Outcome::Fail("parameter \"" + std::string(p->name, strnlen(p->name, 32)) +
                                     "\" of one device is shared with another");
            // Put back before the next parameter, so that each is tested with the others at their
            // defaults.
            p->value.i = old;
        }
    }
    // Deleting null must be accepted and do nothing. It comes before the count, so anything it
    // left behind or released would show there.
    d.deleter(nullptr);
    const std::string left = LiveCount::Now().LeftSince(before);
    if (!left.empty()) return Outcome::Fail("16 devices created and deleted leave " + left);
    return Outcome::Pass();
}

Outcome CheckFreshAnswers(const Subject& subject) {
    const DeviceDescriptor& d = subject.Descriptor();
    OwnedDevice owned = MakeDevice(d);
    Device* device = owned.get();
    if (!device) return Outcome::Fail("the factory gave no device");
    const int32_t kind = device->GetKind();
    const int32_t inputs = device->InputCount();
    const int32_t outputs = device->OutputCount();
    // Each kind has its own rule for primary ports. A generator with 0 inputs and 1 output passes;
    // with 1 input it fails. Mask, coordinate and parameter ports are looked at separately below.
    if (kind == KindGenerator && (inputs != 0 || outputs < 1))
        return Outcome::Fail("a generator with " + std::to_string(inputs) + " primary input(s) and " +
                             std::to_string(outputs) + " output(s); it needs none and at least one");
    if (kind == KindFilter && (inputs < 1 || outputs < 1))
        return Outcome::Fail("a filter with " + std::to_string(inputs) + " input(s) and " + std::to_string(outputs) +
                             " output(s); it needs at least one of each");
    if (kind == KindOutput && (inputs < 1 || outputs != 0))
        return Outcome::Fail("an output device with " + std::to_string(inputs) + " input(s) and " +
                             std::to_string(outputs) + " output(s); it needs at least one and none");
    // Gives the problem as text, or an empty string if the port is in order. Null is tested first
    // since the later tests read the port, and `name` is the text the device answers for it, apart
    // from the name stored in the port itself.
    auto checkPort = [&](Port* port, const std::string& what, const char* name) -> std::string {
        if (!port) return what + " is missing";
        if (port->owner != device) return what + " does not name the device as its owner";
        if (!std::memchr(port->name, 0, sizeof port->name)) return what + "'s name is not terminated within 24 bytes";
        if (!name) return what + " has no name";
        // 24 bytes without a zero means at least 24 characters, so 23 is the longest name
        // accepted.
        if (name[0] == 0 || strnlen(name, 24) == 24)
            return what + "'s name " + Quoted(name, 24) + " is empty or longer than 23 characters";
        return {};
    };
    for (int32_t i = 0; i < inputs; ++i) {
        // Port and name are fetched by the same index, so a count larger than what the device
        // really has shows as a missing port or name.
        std::string problem = checkPort(device->GetInput(i), "input " + std::to_string(i), device->GetInputName(i));
        if (!problem.empty()) return Outcome::Fail(problem);
    }
    for (int32_t i = 0; i < outputs; ++i) {
        std::string problem = checkPort(device->GetOutput(i), "output " + std::to_string(i), device->GetOutputName(i));
        if (!problem.empty()) return Outcome::Fail(problem);
    }
    // These two ports are tested for every kind of device. Their names are given as fixed texts,
    // so here the tests of port, owner and stored name are what counts.
    std::string problem = checkPort(device->maskInput, "the mask input", "Mask Input");
    if (problem.empty()) problem = checkPort(device->coordinateInput, "the coordinate input", "Coordinate Input");
    if (!problem.empty()) return Outcome::Fail(problem);
    // Each parameter needs a port of its own, even one that nothing is connected to.
    if (static_cast<int32_t>(device->parameterPorts.size()) != device->parameters.Count())
        return Outcome::Fail(std::to_string(device->parameters.Count()) + " parameter(s) but " +
                             std::to_string(device->parameterPorts.size()) + " parameter port(s)");
    const int32_t width = device->GetWidth(), height = device->GetHeight();
    if (width < 1 || width > 4096 || height < 1 || height > 4096)
        return Outcome::Fail("box size " + std::to_string(width) + " x " + std::to_string(height) +
                             " is outside 1 to 4096");
    // Labels: empty gives the name, at most 23 characters stay.
    const std::string name = device->GetName() ? device->GetName() : "";
    // Reads the label anew at each use, so every test below sees the state after the last
    // SetLabel. A null label becomes "(null)" and fails the comparison with a readable text.
    auto label = [&]() { return std::string(device->GetLabel() ? device->GetLabel() : "(null)"); };
    if (label() != name) return Outcome::Fail("a fresh device's label is \"" + label() + "\", not its name");
    device->SetLabel("Validated");
    if (label() != "Validated") return Outcome::Fail("SetLabel(\"Validated\") gives the label \"" + label() + "\"");
    const std::string longText = "A label longer than twenty-three characters";
    device->SetLabel(longText.c_str());
    // The first 23 characters are "A label longer than twe"; together with the terminator they
    // take 24 bytes.
    if (label() != longText.substr(0, 23))
        return Outcome::Fail("a long label comes back as \"" + label() + "\", not its first 23 characters");
    if (!std::memchr(device->label, 0, sizeof device->label)) return Outcome::Fail("the label is not terminated");
    // Set after two other labels, so this shows that an empty text brings the name back and does
    // not keep the label before it.
    device->SetLabel("");
    if (label() != name) return Outcome::Fail("an empty label gives \"" + label() + "\", not the name");
    return Outcome::Pass();
}

Outcome CheckParameters(const Subject& subject) {
    const DeviceDescriptor& d = subject.Descriptor();
    OwnedDevice owned = MakeDevice(d);
    Device* device = owned.get();
    if (!device) return Outcome::Fail("the factory gave no device");
    std::set<std::string> names;
    for (int32_t i = 0; i < device->parameters.Count(); ++i) {
        const Parameter& p = *device->parameters.Get(i);
        const std::string at = "parameter " + std::to_string(i);
        // Must come before the name is made into a string, which would read past the 32 bytes if
        // no zero were there.
        if (!std::memchr(p.name, 0, sizeof p.name)) return Outcome::Fail(at + ": name not terminated within 32 bytes");
        const std::string name(p.name);
        const std::string what = at + " \"" + name + "\"";
        if (name.empty()) return Outcome::Fail(at + " has no name");
        // insert gives false when the name is already in the set; the comparison is exact, so
        // names that differ only in case are two names.
        if (!names.insert(name).second) return Outcome::Fail(what + ": a second parameter of that name");
        switch (p.type) {
            case ParameterType::Float:
                // Written as a negated "inside", because comparisons with NaN are false: a NaN
                // default or limit fails here, while a test for "below or above" would let it
                // through.
                if (!(p.minimum.f <= p.value.f && p.value.f <= p.maximum.f))
                    return Outcome::Fail(what + ": default " + std::to_string(p.value.f) + " outside " +
                                         std::to_string(p.minimum.f) + " .. " + std::to_string(p.maximum.f));
                break;
            case ParameterType::Integer:
            // An enumeration holds its choice in the integer value, so it shares the range test
            // and gets its names tested further down.
            case ParameterType::Enumeration:
                if (!(p.minimum.i <= p.value.i && p.value.i <= p.maximum.i))
                    return Outcome::Fail(what + ": default " + std::to_string(p.value.i) + " outside " +
                                         std::to_string(p.minimum.i) + " .. " + std::to_string(p.maximum.i));
                break;
            // These types have no range to compare, but their names and descriptions are still
            // tested.
            case ParameterType::Valueless:
            case ParameterType::WholeRecord:
                break;
            default:
                return Outcome::Fail(what + ": unknown type " + std::to_string(p.type));
        }
        if (p.type == ParameterType::Enumeration) {
            // Both ends count: 2 to 5 needs 4 names. The sum is taken in 64 bits because the full
            // int32_t range has 4294967296 values. An inverted range has already failed above.
            const int64_t span = int64_t(p.maximum.i) - int64_t(p.minimum.i) + 1;
            if (static_cast<int64_t>(p.enumNames.size()) != span)
                return Outcome::Fail(what + ": " + std::to_string(p.enumNames.size()) + " choice names for the " +
                                     std::to_string(span) + " values of its range");
            for (size_t k = 0; k < p.enumNames.size(); ++k) {
                const EnumName& n = p.enumNames[k];
                if (!std::memchr(n.text, 0, sizeof n.text) || n.text[0] == 0)
                    return Outcome::Fail(what + ": choice " + std::to_string(p.minimum.i + int32_t(k)) +
                                         " has no terminated name");
            }
        }
        // A parameter may do without a description; only one that is given must end within 65536
        // bytes.
        if (p.description && strnlen(p.description, 1 << 16) == (1 << 16))
            return Outcome::Fail(what + ": description not terminated");
    }
    return Outcome::Pass(std::to_string(device->parameters.Count()) + " parameter(s)");
}

}  // namespace host::validate
