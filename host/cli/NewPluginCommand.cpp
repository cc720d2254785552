// The new-plugin command: a plug-in project of one's own, ready to build on
// the installed kit, with a device of each kind asked for, its test and a
// graph that runs it.
//
//   hxhost new-plugin FOLDER --name NAME [--device KIND[:TAG[:TITLE]]]...
//
// KIND is filter, generator or output; without --device the project has one
// filter. Each device computes a result one can see (a contrast, waves in
// world coordinates, heights cut into levels) from a function of its own,
// which the project's test checks without a host.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/cli/Commands.h"

namespace host::cli {

namespace fs = std::filesystem;

namespace {

// The values index kIcon, kHeader, kSource, kTestOf and the tag letters in ParseDevice, so a new
// kind or a changed order must be carried through all five. KindWord and GraphOf also tell the
// kinds apart.
enum class Kind { Filter, Generator, Output };

// One device asked for. ParseDevice fills it, and `kind` has no value until then. Within a project
// NewPluginCommand keeps both tags and class names distinct, since the class name also names the
// device's files and its test function.
struct NewDevice {
    Kind kind;
    std::string tag;
    std::string title;
    std::string type;  // the C++ class
};

const char* KindWord(Kind kind) {
    switch (kind) {
        case Kind::Filter: return "filter";
        case Kind::Generator: return "generator";
        case Kind::Output: return "output";
    }
    return "filter";
}

// Replaces every "@KEY@" of `text` by its value.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [key, value] : values) {
        const std::string mark = "@" + key + "@";
        // The search goes on behind the inserted value, not at its start, so a value that contains
        // its own mark cannot make the loop run forever. A mark without an entry in `values` stays
        // in the text as it is.
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
    return text;
}

// A title as a C++ class name: its words, each starting upper case.
std::string TypeName(const std::string& title) {
    // Anything but a letter or digit ends a word and is dropped, and the rest of a word keeps its
    // case: "my 2nd-ridge MAP" gives "My2ndRidgeMAP". A title without letters or digits gives an
    // empty string, which ParseDevice refuses.
    std::string type;
    bool start = true;
    for (char c : title) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u)) {
            start = true;
            continue;
        }
        type += start ? static_cast<char>(std::toupper(u)) : c;
        start = false;
    }
    return type;
}

// Accepts printable ASCII, 0x20 to 0x7E, without the double quote and the backslash. The texts are
// pasted unescaped into C++ literals, line comments and JSON, where a quote would end a string and
// a backslash at a line's end would join a comment to the next line. Letters outside ASCII are
// refused by their high bytes. An empty text passes, so callers that need a certain length check
// it themselves.
bool PlainText(const std::string& text) {
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

// @SOURCES@ stands directly behind SOURCES and behind the test's file name because each source in
// its value brings a leading space: two devices give "SOURCES Ridge.cpp Waves.cpp". The test
// compiles the device sources itself rather than loading the plug-in.
const char* const kCMake = R"(# The plug-in @NAME@, built on the installed kit: configure with the
# kit's prefix in CMAKE_PREFIX_PATH (and, for the 32-bit kit, its toolchain
# file lib/cmake/HXKit/linux-x86.cmake in CMAKE_TOOLCHAIN_FILE).
cmake_minimum_required(VERSION 3.20)
project(@TARGET@ LANGUAGES CXX)

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)

find_package(HXKit 4 REQUIRED)

# @NAME@64 for 64-bit hosts, @NAME@ for 32-bit ones.
hxkit_add_plugin(@TARGET@ FILE_NAME "@NAME@64" FILE_NAME_32 "@NAME@"
  DEVICE_TABLE device-table.txt SOURCES@SOURCES@)

# The devices' own test, without a host: ctest in the build folder.
enable_testing()
add_executable(@TARGET@_test @TARGET@_test.cpp@SOURCES@)
target_link_libraries(@TARGET@_test PRIVATE HXKit::testing)
add_test(NAME @TARGET@_test COMMAND @TARGET@_test)

# The graph that runs the devices, beside the plug-in:
#   hxhost run @TARGET@.json   (in the build folder)
configure_file(@TARGET@.json @TARGET@.json COPYONLY)
)";

// Written without Fill, so a mark in it would stay as text. The device lines are appended in the
// order of the --device options, and that order becomes the index order named here.
const char* const kCatalogueHead = R"(# The plug-in's device types, one line each, in the host's index order:
# GetDevPlugin(i) describes line i, and toolbar cell i shows its icon.
#
#   class     header      icon (beside this file)
)";

// One drawing per Kind, in the enum's order. The title goes into the leading comment line and does
// not affect the strokes.
const char* const kIcon[] = {
    // filter: a slope made steeper
    "# @TITLE@: a slope made steeper.\nline 4 24 28 8\nline 10 28 22 4\n",
    // generator: waves
    "# @TITLE@: waves.\narc 8 16 4 4 180 360\narc 16 16 4 4 0 180\narc 24 16 4 4 180 360\n",
    // output: levels
    "# @TITLE@: heights cut into levels.\nline 4 26 12 26\nto 12 18\nto 20 18\nto 20 10\nto 28 10\n",
};

// One class declaration per Kind, in the enum's order. Each puts its arithmetic in a static Height
// apart from Compute, so a test can check numbers without building a device. The bases are named
// Filter, Generator and Output, which is why ParseDevice renames a class that would have one of
// these names.
const char* const kHeader[] = {
    R"(#pragma once
#include <cstdint>

#include "kit/DeviceType.h"

// @TITLE@: a filter that moves every height away from 0.5 by its
// "Contrast" (2: twice as far), in place.
class @TYPE@ : public hxkit::DeviceType<@TYPE@, Filter> {
public:
    @TYPE@();
    const char* GetDescription() override;
    const char* GetName() override;
    bool Compute(BuildContext* context) override;

    // One height through the filter.
    static float Height(float height, float contrast);
};
// All it keeps is in its parameters: it is the size of its kind.
static_assert(sizeof(@TYPE@) == sizeof(Filter), "no members of its own");
)",
    R"(#pragma once
#include <cstdint>

#include "kit/DeviceType.h"

// @TITLE@: a generator of waves in world coordinates, so that the same
// place of the world gets the same height at every resolution and in every
// section: crests "Wavelength" world units apart along x and y.
class @TYPE@ : public hxkit::DeviceType<@TYPE@, Generator> {
public:
    @TYPE@();
    const char* GetDescription() override;
    const char* GetName() override;
    bool Compute(BuildContext* context) override;

    // The height at world place (x, y).
    static float Height(float x, float y, float wavelength);
};
static_assert(sizeof(@TYPE@) == sizeof(Generator), "no members of its own");
)",
    R"(#pragma once
#include <cstdint>
#include <vector>

#include "kit/DeviceType.h"

// @TITLE@: an output device that keeps its input cut into "Levels" flat
// levels between 0 and 1 (a real one would also write it somewhere, in
// WriteOutputSet).
class @TYPE@ : public hxkit::DeviceType<@TYPE@, Output> {
public:
    @TYPE@();
    const char* GetDescription() override;
    const char* GetName() override;
    bool Compute(BuildContext* context) override;
    // Where the full build's set would be delivered (a file, another
    // program); this one delivers nothing and answers false.
    bool WriteOutputSet(std::vector<HXPacket*>& set, int32_t option) override;
    // Called by no host; answers false.
    bool Hook52(void* argument) override;

    // One height cut into `levels` levels.
    static float Height(float height, int32_t levels);
};
)",
};

const char* const kSource[] = {
    R"(#include "@TYPE@.h"

#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "kit/ParallelLoop.h"

@TYPE@::@TYPE@() : DeviceType("@TAG@") {
    SetupPorts(1, 1, PacketHeightfield);
    Parameter contrast("Contrast", 2.0f, 0.0f, 8.0f, 0);
    AddParameter(contrast, 0);
}

const char* @TYPE@::GetDescription() { return "Moves every height away from 0.5 by its contrast"; }

const char* @TYPE@::GetName() { return "@TITLE@"; }

float @TYPE@::Height(float height, float contrast) { return 0.5f + (height - 0.5f) * contrast; }

bool @TYPE@::Compute(BuildContext* context) {
    // The packet waiting on input 0 is ours to change.
    HXPacket* packet = RetrieveData(0, context);
    if (!packet) return false;
    if (packet->GetType() != PacketHeightfield) {
        HXPacket::Release(packet);
        return false;
    }
    const float contrast = GetFloatParameter("Contrast")->value.f;
    HeightfieldPayload* field = packet->Heightfield();
    float* samples = field->samples;
    const int64_t count = static_cast<int64_t>(field->width) * field->height;
    // Each sample on its own: blocks may go to several threads. The body
    // only reads and writes samples; it calls nothing of the host.
    if (samples)
        hxkit::ParallelFor(count, hxkit::kStreamBlock, hxkit::kStreamMinPerThread, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) samples[i] = Height(samples[i], contrast);
        });
    // The output port takes our reference over.
    StoreData(packet, 0, context);
    return true;
}
)",
    R"(#include "@TYPE@.h"

#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "kit/Cosine.h"
#include "kit/Heightfields.h"
#include "kit/ParallelLoop.h"

@TYPE@::@TYPE@() : DeviceType("@TAG@") {
    SetupPorts(0, 1, PacketHeightfield);
    Parameter wavelength("Wavelength", 25.0f, 0.01f, 10000.0f, 0);
    AddParameter(wavelength, 0);
}

const char* @TYPE@::GetDescription() { return "Waves in world coordinates"; }

const char* @TYPE@::GetName() { return "@TITLE@"; }

float @TYPE@::Height(float x, float y, float wavelength) {
    // The kit's cosine gives the same bits on every system and width.
    const float k = 6.2831853f / wavelength;
    return 0.5f + 0.25f * hxkit::Cos(x * k) + 0.25f * hxkit::Cos(y * k);
}

bool @TYPE@::Compute(BuildContext* context) {
    // A fresh plane of the size the host asks for.
    HXPacket* packet = hxkit::CreateHeightfield(context);
    if (!packet) return false;
    HeightfieldPayload* field = packet->Heightfield();
    const float wavelength = GetFloatParameter("Wavelength")->value.f;
    const int32_t width = field->width;
    float* samples = field->samples;
    // Blocks of rows may go to several threads; only the calling thread
    // reports progress (the second function), once per row in order.
    hxkit::ParallelRows(
        field->height, width, int64_t{1} << 14, hxkit::ReportRow::After,
        [&](int64_t begin, int64_t end) {
            for (int64_t r = begin; r < end; ++r)
                for (int32_t c = 0; c < width; ++c) {
                    const Float2 world =
                        PixelToWorld(context, Float2{static_cast<float>(c), static_cast<float>(r)});
                    samples[r * width + c] = Height(world.x, world.y, wavelength);
                }
        },
        [&](int32_t r) { context->ReportProgress(this, r, field->height); });
    StoreData(packet, 0, context);
    return true;
}
)",
    R"(#include "@TYPE@.h"

#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "kit/ParallelLoop.h"

@TYPE@::@TYPE@() : DeviceType("@TAG@") {
    SetupPorts(1, 0, PacketHeightfield);
    Parameter levels("Levels", int32_t{8}, int32_t{1}, int32_t{256}, 0);
    AddParameter(levels, 0);
}

const char* @TYPE@::GetDescription() { return "Keeps its input cut into levels"; }

const char* @TYPE@::GetName() { return "@TITLE@"; }

bool @TYPE@::WriteOutputSet(std::vector<HXPacket*>&, int32_t) { return false; }

bool @TYPE@::Hook52(void*) { return false; }

float @TYPE@::Height(float height, int32_t levels) {
    const float scale = static_cast<float>(levels);
    const float h = height < 0.0f ? 0.0f : (height > 1.0f ? 1.0f : height);
    const float level = static_cast<float>(static_cast<int32_t>(h * scale));
    return (level < scale ? level : scale - 1.0f) / (scale > 1.0f ? scale - 1.0f : 1.0f);
}

bool @TYPE@::Compute(BuildContext* context) {
    HXPacket* input = RetrieveData(0, context);
    if (!input) return false;
    if (input->GetType() != PacketHeightfield) {
        HXPacket::Release(input);
        return false;  // earlier results stay as they are
    }
    // A copy of our own to cut into levels.
    HXPacket* packet = input->Clone();
    HXPacket::Release(input);
    if (!packet) return false;
    const int32_t levels = GetIntParameter("Levels")->value.i;
    HeightfieldPayload* field = packet->Heightfield();
    float* samples = field->samples;
    const int64_t count = static_cast<int64_t>(field->width) * field->height;
    if (samples)
        hxkit::ParallelFor(count, hxkit::kStreamBlock, hxkit::kStreamMinPerThread, [&](int64_t begin, int64_t end) {
            for (int64_t i = begin; i < end; ++i) samples[i] = Height(samples[i], levels);
        });
    std::vector<HXPacket*> set{packet};
    // A preview never delivers; a full build keeps the set (with references
    // of the device's own), other modes keep nothing of it.
    if (context->mode != ModePreview) WriteOutputSet(set, 0);
    StoreOutputSet(set, nullptr, context->mode);
    HXPacket::Release(packet);
    return true;
}
)",
};

// The test of one device, on the kit's test support: its function, a build
// that changes what it is given (or makes something to see), and its saved
// settings read back and damaged.
const char* const kTestOf[] = {
    R"(
void Test@TYPE@() {
    @TYPE@ device;
    InputFeeder feeder;
    feeder.ConnectInput(device, 0);
    feeder.Feed(MakeHeightfield(3, 1, {0.25f, 0.5f, 0.75f}));
    TestContext context(3, 1);
    checks.That(device.Build(&context) == BuildDone, "@TITLE@: builds");
    // Heights move away from the middle; the middle stays.
    checks.Near(OutputSamples(device), {0.0f, 0.5f, 1.0f}, 1e-6f, "@TITLE@: contrast 2 on 0.25, 0.5, 0.75");
    checks.Near(@TYPE@::Height(0.6f, 3.0f), 0.8f, 1e-6f, "@TITLE@: contrast 3 on 0.6");
    checks.Passes(SavedFormRoundTrips(device), "@TITLE@: saved settings read back");
    checks.Passes(RefusesDamagedForms(device), "@TITLE@: damaged settings refused");
}
)",
    R"(
void Test@TYPE@() {
    // Crests one wavelength apart, troughs half-way, in world units.
    checks.Near(@TYPE@::Height(0.0f, 0.0f, 10.0f), 1.0f, 1e-6f, "@TITLE@: a crest at the origin");
    checks.Near(@TYPE@::Height(5.0f, 5.0f, 10.0f), 0.0f, 1e-6f, "@TITLE@: a trough half a wavelength on");
    @TYPE@ device;
    device.parameters.Get(device.parameters.Find("Wavelength"))->value.f = 1.0f;
    TestContext context(4, 4);  // the world from (0, 0) to (1, 1)
    checks.That(device.Build(&context) == BuildDone, "@TITLE@: builds");
    const std::vector<float> samples = OutputSamples(device);
    checks.That(samples.size() == 16, "@TITLE@: 4 x 4 samples");
    if (samples.size() == 16) {
        checks.Near(samples[0], 1.0f, 1e-5f, "@TITLE@: a crest in the corner");
        checks.Near(samples[1], 0.625f, 1e-5f, "@TITLE@: a third of a wavelength on");
    }
    checks.That(context.reports.size() == 4 && context.otherThreadReports == 0,
                "@TITLE@: one progress report per row, from the calling thread");
    checks.Passes(SavedFormRoundTrips(device), "@TITLE@: saved settings read back");
    checks.Passes(RefusesDamagedForms(device), "@TITLE@: damaged settings refused");
}
)",
    R"(
void Test@TYPE@() {
    @TYPE@ device;
    device.parameters.Get(device.parameters.Find("Levels"))->value.i = 4;
    InputFeeder feeder;
    feeder.ConnectInput(device, 0);
    feeder.Feed(MakeHeightfield(4, 1, {0.0f, 0.26f, 0.30f, 1.0f}));
    TestContext context(4, 1);
    checks.That(device.Build(&context) == BuildDone, "@TITLE@: builds");
    // Nearby heights fall on one level; the ends stay 0 and 1.
    const float level = 1.0f / 3.0f;
    // The host reads what a full build kept with GetOutputData.
    HXPacket* kept = device.GetOutputData(ModeFull);
    checks.Near(Samples(kept), {0.0f, level, level, 1.0f}, 1e-6f, "@TITLE@: 4 levels");
    if (kept) kept->SetInUse(false);
    checks.Passes(SavedFormRoundTrips(device), "@TITLE@: saved settings read back");
    checks.Passes(RefusesDamagedForms(device), "@TITLE@: damaged settings refused");
}
)",
};

// Opens the unnamed namespace that kTestTail closes, so the two must be written around the device
// tests. `checks` is shared by the test functions and gives main its result. Each include in
// @INCLUDES@ ends its own line, which leaves the kit's header on a line of its own.
const char* const kTestHead = R"(// The devices of @NAME@ on their own, on the kit's test support (no host
// needed): what each computes, and its saved settings read back and damaged.
#include <vector>

@INCLUDES@#include "kit/testing/DeviceTest.h"

using namespace hxkit::testing;

namespace {

Checks checks;
)";

const char* const kTestTail = R"(
}  // namespace

int main() {
    TestServices services;  // first: it outlives every device of the test
@CALLS@    return checks.Result();
}
)";

const char* const kReadme = R"(# @NAME@

A device plug-in made by `hxhost new-plugin`, built on the installed kit.

    cmake -S . -B build -DCMAKE_PREFIX_PATH=KIT-PREFIX
    cmake --build build
    ctest --test-dir build
    hxhost validate build/@NAME@64.so
    cd build && hxhost run @TARGET@.json

For the 32-bit kit add
`-DCMAKE_TOOLCHAIN_FILE=KIT-PREFIX/lib/cmake/HXKit/linux-x86.cmake`; the
file is then `@NAME@.so`.
)";

// Reads KIND[:TAG[:TITLE]] into `device`; on false, `error` holds the message and `device` may be
// half filled. `index` is the device's place counted from 1 and serves just the default tag. An
// empty tag or title counts as left out, so "output::Levels" gets a default tag with the given
// title.
bool ParseDevice(const std::string& text, size_t index, const std::string& name, NewDevice& device,
                 std::string& error) {
    std::vector<std::string> parts;
    size_t from = 0;
    // At most two cuts, so colons after the second belong to the title: "filter:RDGE:Ridge: sharp"
    // has the title "Ridge: sharp".
    for (int i = 0; i < 2; ++i) {
        const size_t colon = text.find(':', from);
        if (colon == std::string::npos) break;
        parts.push_back(text.substr(from, colon - from));
        from = colon + 1;
    }
    // The remainder is added even when it is empty, so parts[0] exists for every input; an empty
    // text then fails as an unknown kind.
    parts.push_back(text.substr(from));
    const std::string& kind = parts[0];
    if (kind == "filter") device.kind = Kind::Filter;
    else if (kind == "generator") device.kind = Kind::Generator;
    else if (kind == "output") device.kind = Kind::Output;
    else {
        error = "--device \"" + text + "\": the kind is filter, generator or output";
        return false;
    }
    static const char kLetter[] = {'F', 'G', 'O'};
    if (parts.size() > 1 && !parts[1].empty()) {
        device.tag = parts[1];
    } else {
        // Two letters of the plug-in's name, the kind's letter and the
        // device's place: a tag to change for one of one's own.
        std::string letters;
        for (char c : name)
            if (std::isalpha(static_cast<unsigned char>(c)) && letters.size() < 2)
                letters += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        while (letters.size() < 2) letters += 'X';
        // For the name "Ridge Tools" a generator in second place is tagged "RIG2"; the one-letter
        // name "a" with a filter in first place gives "AXF1". The place is cut to its last digit
        // to keep four characters, so the eleventh device repeats the first one's digit, and if
        // both are of one kind with default tags the caller refuses the pair.
        device.tag = letters + kLetter[static_cast<int>(device.kind)] + static_cast<char>('0' + index % 10);
    }
    if (device.tag.size() != 4 || !PlainText(device.tag) || device.tag.find(' ') != std::string::npos) {
        error = "--device \"" + text + "\": a tag is four printable characters without spaces or quotes, not \"" +
                device.tag + "\"";
        return false;
    }
    // A default title has at most 50 characters, 40 of the name, a space and "Generator", and so
    // stays under the limit of 60. Two devices of one kind without titles get the same one, which
    // the caller refuses.
    device.title = parts.size() > 2 && !parts[2].empty() ? parts[2]
                                                         : name + " " + (device.kind == Kind::Filter ? "Filter"
                                                                         : device.kind == Kind::Generator ? "Generator"
                                                                                                          : "Output");
    if (!PlainText(device.title) || device.title.size() > 60) {
        error = "--device \"" + text + "\": a title is at most 60 printable characters without quotes or "
                "backslashes";
        return false;
    }
    device.type = TypeName(device.title);
    // The class name is what counts, as it must be a C++ identifier: "2 Ridges" would give
    // "2Ridges", and a title of punctuation alone gives nothing.
    if (device.type.empty() || !std::isalpha(static_cast<unsigned char>(device.type[0]))) {
        error = "--device \"" + text + "\": the title must start with a letter (it names the device's class)";
        return false;
    }
    // The written class derives from a type named after its kind, so a device titled "Filter"
    // cannot have a class of that name and becomes "FilterDevice". The duplicate check in
    // NewPluginCommand sees the changed name.
    for (const char* taken : {"Filter", "Generator", "Output", "Device", "Port", "Parameter", "Check"})
        if (device.type == taken) device.type += "Device";
    return true;
}

// Creates or replaces the file; its folder must exist already. Binary mode keeps every line end as
// the single "\n" of the templates, on Windows too.
bool Write(const fs::path& path, const std::string& text, std::string& error) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    // Tested after close, which flushes: a failed open, a failed write and a disk that fills up at
    // the last moment all leave the stream in a failed state.
    if (!out) {
        error = path.string() + ": cannot write the file";
        return false;
    }
    return true;
}

// Adds no escapes, so the text must not hold a quote or a backslash; the plug-in's name and the
// tags have passed PlainText, and the node names are made in GraphOf.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The graph: a source (the first generator, else the sample noise), every
// filter in turn, and a sink (the first output, else the sample output);
// further generators and outputs each get the sample device they need.
std::string GraphOf(const std::string& name, const std::vector<NewDevice>& devices) {
    // A lone filter gives noise -> filter1 -> out, with two links and both ends from the sample
    // devices. One device of each kind gives source1 -> filter1 -> out1 and needs no sample
    // device.
    std::vector<std::string> entries, links;
    bool demo = false;
    auto add = [&](const std::string& node, const std::string& tag) {
        entries.push_back("    { \"name\": " + Quoted(node) + ", \"tag\": " + Quoted(tag) + " }");
    };
    std::vector<const NewDevice*> generators, filters, outputs;
    for (const NewDevice& d : devices)
        (d.kind == Kind::Generator ? generators : d.kind == Kind::Filter ? filters : outputs).push_back(&d);
    // The node whose output feeds the next link. It is set before the first filter is linked, to
    // the noise or to source1.
    std::string last;
    if (generators.empty()) {
        add("noise", "EXSG");
        demo = true;
        last = "noise";
    }
    for (size_t i = 0; i < generators.size(); ++i) add("source" + std::to_string(i + 1), generators[i]->tag);
    if (!generators.empty()) last = "source1";
    for (size_t i = 0; i < filters.size(); ++i) {
        const std::string node = "filter" + std::to_string(i + 1);
        add(node, filters[i]->tag);
        links.push_back("    { \"from\": " + Quoted(last) + ", \"to\": " + Quoted(node) + " }");
        last = node;
    }
    // Every output hangs on the end of the filter chain, the further ones too, so they receive the
    // same data and need no sample device.
    for (size_t i = 0; i < outputs.size(); ++i) {
        const std::string node = "out" + std::to_string(i + 1);
        add(node, outputs[i]->tag);
        links.push_back("    { \"from\": " + Quoted(last) + ", \"to\": " + Quoted(node) + " }");
    }
    if (outputs.empty()) {
        add("out", "EXSO");
        demo = true;
        links.push_back("    { \"from\": " + Quoted(last) + ", \"to\": \"out\" }");
    }
    // Starts at 1 because source1 already feeds the chain. source2 gets the sample output
    // "source2-out"; without it nothing in the graph would read source2.
    for (size_t i = 1; i < generators.size(); ++i) {
        const std::string node = "source" + std::to_string(i + 1) + "-out";
        add(node, "EXSO");
        demo = true;
        links.push_back("    { \"from\": \"source" + std::to_string(i + 1) + "\", \"to\": " + Quoted(node) + " }");
    }
    auto join = [](const std::vector<std::string>& lines) {
        std::string text;
        // JSON allows no comma behind the last element. Neither list is empty here, since even the
        // smallest graph has a source, a sink and a link between them.
        for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
        return text;
    };
    // Plug-ins named without width or suffix: each host finds its own file.
    const std::string plugins = demo ? "\"plugins\": [\"Demo Nodes\", " + Quoted(name) + "]" : "\"plugin\": " + Quoted(name);
    return "{\n  \"comment\": \"The devices of " + name + " in a graph" +
           (demo ? std::string(", with the sample devices of Demo Nodes") : std::string()) + ".\",\n  " + plugins +
           ",\n  \"world\": { \"extent\": [0, 0, 100, 100], \"resolution\": 128 },\n  \"devices\": [\n" + join(entries) +
           "  ],\n  \"connections\": [\n" + join(links) + "  ]\n}\n";
}

}  // namespace

// Checks all arguments before it touches the disk, so a usage error leaves no files. Then it
// writes three files per device, collecting the texts that the shared files need, and writes the
// five shared files last. A write that fails ends the command at once and leaves the earlier files
// in place, and a folder that holds such files is refused on the next run. Returns 0 on success,
// otherwise what UsageError or Fail returns.
int NewPluginCommand(const std::vector<std::string>& arguments) {
    std::string folder, name, error;
    std::vector<std::string> deviceTexts;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--name" || a == "--device") {
            // The value is taken as it stands, even if it begins with '-'. A repeated --name
            // overrides the earlier one, while every --device adds a device.
            if (i + 1 >= arguments.size()) return UsageError(a + " needs a value");
            (a == "--name" ? name : (deviceTexts.emplace_back(), deviceTexts.back())) = arguments[++i];
        } else if (!a.empty() && a[0] == '-') {
            return UsageError("unknown option " + a + " of new-plugin (it takes --name and --device)");
        } else if (folder.empty()) {
            folder = a;
        } else {
            return UsageError("new-plugin takes one folder");
        }
    }
    if (folder.empty()) return UsageError("new-plugin needs a folder: hxhost new-plugin FOLDER --name NAME");
    if (name.empty()) return UsageError("new-plugin needs the plug-in's name: --name NAME");
    // The name goes into file names, CMake strings and JSON without escapes, hence the short list
    // of characters. The leading letter also guarantees that `target` below is not empty and that
    // a default tag has a letter to start with.
    if (!PlainText(name) || !std::isalpha(static_cast<unsigned char>(name[0])) || name.size() > 40 ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-") != std::string::npos)
        return UsageError("--name \"" + name + "\": a name starts with a letter and has at most 40 letters, digits, "
                          "spaces, '-' and '_'");
    // A plug-in "Ridge64" would have the file name "Ridge64" for 32-bit hosts, the same as the
    // 64-bit build of a plug-in "Ridge".
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, "64") == 0)
        return UsageError("--name \"" + name + "\": a name does not end in 64 (the 64-bit file is named " + name +
                          "64, the 32-bit one " + name + ")");
    if (deviceTexts.empty()) deviceTexts.push_back("filter");
    std::vector<NewDevice> devices;
    for (size_t i = 0; i < deviceTexts.size(); ++i) {
        NewDevice device;
        if (!ParseDevice(deviceTexts[i], i + 1, name, device, error)) return UsageError(error);
        // Class names must differ because they name the .h, .cpp and .icon files: the second
        // device would write over the first. Different titles can clash too, as "Ridge map" and
        // "Ridge-Map" both give RidgeMap.
        for (const NewDevice& other : devices) {
            if (other.tag == device.tag) return UsageError("two devices tagged \"" + device.tag + "\"");
            if (other.type == device.type)
                return UsageError("two devices titled \"" + device.title + "\" (the title names the class)");
        }
        devices.push_back(device);
    }
    // Names the CMake target, the test and the graph file: "Ridge Tools" gives "ridgetools".
    std::string target;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c))) target += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // Nothing already there is written over: the folder is new or empty.
    std::error_code failed;
    const fs::path root(folder);
    if (fs::exists(root, failed) && (!fs::is_directory(root, failed) || !fs::is_empty(root, failed)))
        return Fail(folder + ": already exists and is not an empty folder; new-plugin writes only into a new one");
    fs::create_directories(root, failed);
    // The error code is tested rather than the returned bool, which is false for an empty folder
    // that already exists. create_directories sets the code anew, so what the queries above left
    // in it does not count.
    if (failed) return Fail(folder + ": cannot make the folder (" + failed.message() + ")");

    std::string sources, catalogue = kCatalogueHead, includes, tests, calls;
    // The loop's order is the order of the lines in device-table.txt, and so the host's device
    // index.
    for (const NewDevice& d : devices) {
        const int k = static_cast<int>(d.kind);
        const std::vector<std::pair<std::string, std::string>> values = {
            {"TYPE", d.type}, {"TAG", d.tag}, {"TITLE", d.title}, {"NAME", name}};
        std::string icon = d.type;
        // The class RidgeFilter gets "ridgefilter.icon". The file and its line in the table take
        // the name from this one string, so they agree in case as well.
        for (char& c : icon) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        icon += ".icon";
        if (!Write(root / (d.type + ".h"), Fill(kHeader[k], values), error) ||
            !Write(root / (d.type + ".cpp"), Fill(kSource[k], values), error) ||
            !Write(root / icon, Fill(kIcon[k], values), error))
            return Fail(error);
        char line[160];
        std::snprintf(line, sizeof line, "%-13s %-15s %s\n", d.type.c_str(), (d.type + ".h").c_str(), icon.c_str());
        catalogue += line;
        // The leading space is the separator that kCMake counts on.
        sources += " " + d.type + ".cpp";
        includes += "#include \"" + d.type + ".h\"\n";
        tests += Fill(kTestOf[k], values);
        calls += "    Test" + d.type + "();\n";
    }
    const std::vector<std::pair<std::string, std::string>> values = {
        {"NAME", name}, {"TARGET", target}, {"SOURCES", sources}, {"INCLUDES", includes}, {"CALLS", calls}};
    // The device tests are joined in rather than passed through Fill with these values: their
    // marks were replaced in the loop, with a type and title that differ from one device to the
    // next.
    if (!Write(root / "CMakeLists.txt", Fill(kCMake, values), error) ||
        !Write(root / "device-table.txt", catalogue, error) ||
        !Write(root / (target + "_test.cpp"), Fill(kTestHead, values) + tests + Fill(kTestTail, values), error) ||
        !Write(root / (target + ".json"), GraphOf(name, devices), error) ||
        !Write(root / "README.md", Fill(kReadme, values), error))
        return Fail(error);
    std::printf("Wrote the plug-in project %s in %s:\n", name.c_str(), folder.c_str());
    for (const NewDevice& d : devices)
        std::printf("  %s  %s (%s, class %s)\n", d.tag.c_str(), d.title.c_str(), KindWord(d.kind), d.type.c_str());
    std::printf("Build it with: cmake -S %s -B %s/build -DCMAKE_PREFIX_PATH=KIT-PREFIX && cmake --build %s/build\n",
                folder.c_str(), folder.c_str(), folder.c_str());
    return 0;
}

}  // namespace host::cli
