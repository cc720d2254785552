/*
 * Puts one device into a host graph, feeds its heightfield inputs from a generated pattern, builds
 * it and reduces what it produced to hashes and short descriptions. The Rig constructor adds the
 * target and its sources and records a failure in error_, so a caller reads Error() before calling
 * Build. Results then reads the packets which that build left for the same mode. MakeDevice and
 * CannotFeed work on a lone device without a graph, and LiveCount compares host-wide counters
 * before and after a piece of work.
 */
#include "host/runtime/SampleBlocks.h"
#include "host/validate/Rig.h"

#include "host/output/Pictures.h"

#include <cstring>

#include "host/graph/GraphRun.h"
#include "host/runtime/BuildModes.h"
#include "host/runtime/HostBuildContext.h"
#include "host/runtime/HostPackets.h"
#include "host/runtime/HostServices.h"
#include "contract/BuildContext.h"
#include "contract/Device.h"
#include "kit/Heightfields.h"
#include "contract/HXPacket.h"
#include "kit/Kinds.h"

namespace host::validate {

const Pattern kPatterns[3] = {Pattern::Blank, Pattern::Ramp, Pattern::Noise};

const char* PatternName(Pattern pattern) {
    switch (pattern) {
        case Pattern::Blank: return "blank";
        case Pattern::Ramp: return "ramp";
        case Pattern::Noise: return "noise";
    }
    return "?";
}

// The number is kept beside the words because a plug-in can return a value that is none of the
// four known answers.
std::string BuildAnswer(int32_t result) {
    const char* what = result == BuildDisabled      ? "disabled"
                       : result == BuildAlreadyBuilt ? "already built"
                       : result == BuildNothing      ? "nothing produced"
                       : result == BuildDone         ? "built"
                                                     : "not a build answer";
    return std::to_string(result) + " (" + what + ")";
}

namespace {

// One SplitMix64 step. Each operation can be undone modulo 2^64, so different inputs never give
// the same output.
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The host's source of the standard inputs, written on the host's copy of
// the kit like the host's other devices.
class PatternSource : public Generator {
public:
    PatternSource() {
        factory = &Create;
        deleter = &Delete;
        // Five bytes: the four letters and the terminating zero.
        std::memcpy(tag, "HXVS", 5);
        SetupPorts(0, 1, PacketHeightfield);
    }
    const char* GetName() override { return "Validation Source"; }
    const char* GetDescription() override { return "Sends a standard input of the validator"; }

    bool Compute(BuildContext* context) override {
        HXPacket* packet = hxkit::CreateHeightfield(context);
        if (!packet) return false;
        HeightfieldPayload* field = packet->Heightfield();
        // The loops follow the size of the packet that was created, not the size in the context.
        const int32_t w = field->width, h = field->height;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                float value = 0.0f;
                if (pattern == Pattern::Ramp) {
                    const int32_t span = w + h - 2;
                    // Rises along the diagonal from 0 at the first sample to 1 at the last: in a 3
                    // x 3 field the span is 4 and the centre gets 2 / 4 = 0.5. A single sample has
                    // a span of 0, and the constant avoids dividing by it.
                    value = span > 0 ? static_cast<float>(x + y) / static_cast<float>(span) : 0.5f;
                } else if (pattern == Pattern::Noise) {
                    // Row and column fill separate halves of the 64-bit key, so no two samples
                    // share one. The value depends only on seed, x and y, which makes the field
                    // repeatable and independent of its size.
                    const uint64_t bits = Mix(seed ^ Mix((uint64_t(uint32_t(y)) << 32) | uint32_t(x)));
                    // The shift leaves 24 bits, which a float holds exactly, so the largest value
                    // is 16777215 / 16777216 and never rounds up to 1.
                    value = static_cast<float>(bits >> 40) * (1.0f / 16777216.0f);
                }
                field->samples[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = value;
            }
        StoreData(packet, 0, context);
        return true;
    }

    static Device* HX_CALL Create() { return new PatternSource; }
    static void HX_CALL Delete(Device* device) { delete device; }

    Pattern pattern = Pattern::Blank;
    uint64_t seed = 1;
};

DeviceDescriptor SourceDescriptor() {
    DeviceDescriptor d;
    // Fields not set below are left zero rather than indeterminate.
    std::memset(&d, 0, sizeof d);
    std::memcpy(d.tag, "HXVS", 5);
    d.factory = &PatternSource::Create;
    d.deleter = &PatternSource::Delete;
    std::strcpy(d.name, "Validation Source");
    d.kind = KindGenerator;
    return d;
}

// FNV-1a over bytes.
struct Hash {
    uint64_t value = 0xCBF29CE484222325ull;
    void Add(const void* data, size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i) value = (value ^ p[i]) * 0x100000001B3ull;
    }
    // Hashes the object's bytes as they lie in memory, so it suits types without padding. Floats
    // are compared by representation: 0.0f and -0.0f hash differently.
    template <class T>
    void AddValue(const T& v) {
        Add(&v, sizeof v);
    }
};

// Hash and description of one packet's contents; paged-out packets are read
// back first.
void DigestPacket(HXPacket* packet, Digest& digest) {
    Hash hash;
    std::string what;
    if (!packet) {
        digest.what.push_back("nothing");
        // A missing packet still adds an entry to both lists, so the position in the digest stays
        // the number of the output.
        digest.hashes.push_back(0);
        return;
    }
    const bool pagedIn = packet->pagedOut;
    // Must come before the payload is read. Only a packet brought in here is released again below;
    // one that was already in memory keeps its state.
    if (pagedIn) packet->SetInUse(true);
    const int32_t type = packet->GetType();
    hash.AddValue(type);
    switch (type) {
        case PacketHeightfield: {
            const HeightfieldPayload* f = packet->Heightfield();
            // The dimensions go in before the samples, so a 2 x 8 field and a 4 x 4 field with the
            // same sixteen values get different hashes.
            hash.AddValue(f->width);
            hash.AddValue(f->height);
            hash.AddValue(f->extentX);
            hash.AddValue(f->extentY);
            if (f->samples && f->width > 0 && f->height > 0)
                hash.Add(f->samples, size_t(f->width) * size_t(f->height) * sizeof(float));
            what = "heightfield " + std::to_string(f->width) + " x " + std::to_string(f->height);
            break;
        }
        case PacketThreeChannel: {
            const ThreeChannelPayload* t = packet->ThreeChannel();
            hash.AddValue(t->count0);
            hash.AddValue(t->count1);
            if (t->data && t->count0 > 0 && t->count1 > 0)
                hash.Add(t->data, size_t(t->count0) * size_t(t->count1) * 3 * sizeof(float));
            what = "three-channel packet";
            break;
        }
        case PacketScalar:
            hash.AddValue(packet->Scalar()->value);
            what = "scalar";
            break;
        case PacketCoordinate:
            hash.AddValue(packet->Coordinate()->x);
            hash.AddValue(packet->Coordinate()->y);
            what = "coordinate";
            break;
        case PacketParameter:
            hash.AddValue(packet->ParameterRecord()->value.i);
            hash.Add(packet->ParameterRecord()->name, sizeof packet->ParameterRecord()->name);
            what = "parameter packet";
            break;
        default:
            // Only the type has been hashed for an unknown packet, so a difference in its contents
            // does not show.
            what = "packet of type " + std::to_string(type);
    }
    if (pagedIn) packet->SetInUse(false);
    digest.what.push_back(what);
    digest.hashes.push_back(hash.value);
}

}  // namespace

std::string Digest::Text() const {
    std::string text;
    for (size_t i = 0; i < what.size(); ++i) text += (i ? ", " : "") + what[i];
    return text.empty() ? "no results" : text;
}

LiveCount LiveCount::Now() {
    // These counters cover the whole host, so a difference between two counts means something only
    // if no unrelated work ran in between.
    LiveCount count;
    count.blocks = runtime::SampleBlocks::Instance().LiveBlocks();
    count.packets = runtime::Counters().live;
    return count;
}

std::string LiveCount::LeftSince(const LiveCount& before) const {
    const int64_t packetsLeft = packets - before.packets;
    const int64_t blocksLeft = blocks - before.blocks;
    // A drop counts as a difference too and is printed as a negative number. From 5 packets and 7
    // blocks to 6 and 9 the text reports 1 packet and 2 blocks.
    if (packetsLeft == 0 && blocksLeft == 0) return {};
    return std::to_string(packetsLeft) + " packet(s) and " + std::to_string(blocksLeft) +
           " host block(s) more than before";
}

void DeviceDeleterCall::operator()(Device* device) const {
    // The descriptor's deleter comes first and the device's own is the fallback, so the device is
    // released by a function supplied with it and not by a delete in the host.
    if (device) (deleter ? deleter : device->deleter)(device);
}

OwnedDevice MakeDevice(const DeviceDescriptor& descriptor) {
    Device* device = descriptor.factory ? descriptor.factory() : nullptr;
    // The host assigns the id after the factory returns, so it is not available while the device
    // is being constructed.
    if (device) device->deviceId = runtime::HostServices::Instance().Table()->NewDeviceId();
    return OwnedDevice(device, DeviceDeleterCall{descriptor.deleter});
}

std::optional<Outcome> CannotFeed(const Subject& subject) {
    OwnedDevice device = MakeDevice(subject.Descriptor());
    if (!device) return Outcome::Fail("the factory gave no device");
    for (int32_t i = 0; i < device->InputCount(); ++i) {
        const Port* input = device->GetInput(i);
        // A mask of 0 is taken as accepting heightfields. The Rig constructor leaves inputs
        // unconnected on this same condition, so the two tests must be changed together.
        if (input && input->typeMask != 0 && (input->typeMask & PacketHeightfield) == 0)
            return Outcome::Skip("input " + std::to_string(i) + " takes type mask " + std::to_string(input->typeMask) +
                                 ", no heightfields: the validator has no standard input for it");
    }
    return std::nullopt;
}

Rig::Rig(const DeviceDescriptor& descriptor, Pattern pattern, uint64_t seed,
         const std::function<void(Device*)>& prepare)
    : graph_(new graph::Graph) {
    target_ = graph_->Add(descriptor);
    if (target_ < 0) {
        error_ = "the factory gave no device";
        return;
    }
    Device* device = graph_->Get(target_);
    // Runs before the inputs are counted and connected, so ports that the callback changes are
    // taken into account.
    if (prepare) prepare(device);
    const DeviceDescriptor source = SourceDescriptor();
    for (int32_t i = 0; i < device->InputCount(); ++i) {
        Port* input = device->GetInput(i);
        if (!input || (input->typeMask != 0 && (input->typeMask & PacketHeightfield) == 0)) continue;
        graph::NodeId node = graph_->Add(source);
        // The cast holds because SourceDescriptor's factory creates nothing but PatternSource.
        // Every source gets the same pattern and seed, so all fed inputs receive the same field.
        auto* feeder = static_cast<PatternSource*>(graph_->Get(node));
        feeder->pattern = pattern;
        feeder->seed = seed;
        sources_.push_back(node);
        if (!graph_->Connect(node, 0, target_, graph::PrimaryInput(i))) {
            error_ = "input " + std::to_string(i) + " (" + device->GetInputName(i) +
                     ") refused a heightfield source";
            return;
        }
    }
}

// Releasing the graph in the body lets it go while the other members still exist.
Rig::~Rig() { graph_.reset(); }

Device* Rig::Target() const { return graph_->Get(target_); }

int32_t Rig::Build(int32_t mode, int32_t width, int32_t height) {
    // Progress is kept for the latest build only.
    progress_.clear();
    Device* device = Target();
    runtime::HostBuildContext context;
    context.mode = mode;
    context.width = width;
    context.height = height;
    // The longer side spans 10 units and the other keeps the proportion: 512 x 256 samples give an
    // extent of 10 x 5. Width and height must not both be 0.
    const float longer = static_cast<float>(width > height ? width : height);
    context.extentX = 10.0f * static_cast<float>(width) / longer;
    context.extentY = 10.0f * static_cast<float>(height) / longer;
    runtime::WorldSection section;
    section.x0 = 0.0f;
    section.y0 = 0.0f;
    section.x1 = context.extentX;
    section.y1 = context.extentY;
    runtime::Project& project = graph_->GetProject();
    // The project gets the same section as the context, with the longer side as its resolution,
    // and it must be current before the run starts.
    project.SetCurrentExtent(project.AddExtent(section, width > height ? width : height));
    context.SetProgress([this, device](Device* reporter, int done, int total) {
        // Reports from the pattern sources are dropped, leaving only the target's own steps.
        if (reporter == device) progress_.emplace_back(done, total);
    });
    graph::GraphRun run(*graph_, context);
    run.Build(target_);
    // Running out of memory is the check's to tell, as from any other call.
    run.RethrowOutOfMemory();
    return run.ResultOf(target_, mode);
}

namespace {

// A heightfield in memory whose heights are not all finite numbers: the
// problem, naming `what` and the first such sample.
void CheckFinite(HXPacket* packet, const std::string& what, std::string& problem) {
    // A problem found earlier is kept, so the text names the first fault and not the last.
    if (!packet || !problem.empty() || packet->GetType() != PacketHeightfield) return;
    const HeightfieldPayload* field = packet->Heightfield();
    if (!field->samples || field->width <= 0 || field->height <= 0) return;  // paged out, or empty
    host::output::HeightView view;
    std::string why;
    if (!host::output::ViewOfPacket(packet, view, why)) problem = what + ": " + why;
}

}  // namespace

Digest Rig::Results(int32_t mode, std::string& problem) {
    Digest digest;
    Device* device = Target();
    const std::string after = std::string(" after a ") + host::runtime::ModeName(mode) + " build";
    if (device->GetKind() == KindOutput) {
        HXPacket* packet = device->GetOutputData(mode);
        DigestPacket(packet, digest);
        CheckFinite(packet, "its result" + after, problem);
        // Released only after the digest and the check have read it. A missing result appears as
        // "nothing" in the digest and sets no problem in this branch.
        if (packet) packet->SetInUse(false);
        return digest;
    }
    for (int32_t i = 0; i < device->OutputCount(); ++i) {
        OutputPort* port = device->GetOutput(i);
        // The mode indexes the slots directly, so it must be one that has a slot; the packet read
        // is the one left by a build in that mode.
        HXPacket* packet = port ? port->slots[mode] : nullptr;
        DigestPacket(packet, digest);
        CheckFinite(packet, "output " + std::to_string(i) + after, problem);
        if (!packet) {
            if (problem.empty())
                problem = std::string("output ") + std::to_string(i) + " holds nothing after a " +
                          host::runtime::ModeName(mode) + " build";
        } else if (port->typeMask != 0 && (packet->GetType() & port->typeMask) == 0 && problem.empty()) {
            problem = "output " + std::to_string(i) + " promises type mask " + std::to_string(port->typeMask) +
                      " but holds a packet of type " + std::to_string(packet->GetType());
        }
    }
    return digest;
}

}  // namespace host::validate
