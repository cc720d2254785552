// The build protocol every device shares: switches, pre- and post-build,
// masking, built flags, invalidation, and coordinate helpers.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "contract/BuildContext.h"
#include "contract/Device.h"
#include "contract/HXPacket.h"
#include "kit/BuildMode.h"
#include "kit/ParallelLoop.h"
#include "kit/src/Masking.h"

using hxkit::ValidMode;

namespace {

// Builds one device for one mode and keeps track of which results still hold. Build runs PreBuild,
// then PassThrough or Update, then PostBuild, so the clone that PreBuild puts in maskSource is
// there while results are stored and ApplyMask blends them against it. Update reads the built bits
// to choose between computing and handing out the kept packets again. Modes 0 and 1 have such
// bits; for another mode IsBuilt answers false and Update computes. InvalidateDownstream clears
// bits and slots along the consumers of the outputs, so that later builds compute afresh.
int64_t SampleCount(HeightfieldPayload* field) {
    if (!field->samples || field->width <= 0 || field->height <= 0) return 0;
    return static_cast<int64_t>(field->width) * field->height;
}

// result[i] := (result[i] - base[i]) * mask[i] + base[i], one rounding per
// operation. Blocks of a fixed length let the compiler keep each block in
// vector registers without changing the per-sample operation order.
void BlendSamples(float* __restrict result, const float* __restrict base, const float* __restrict mask,
                  int64_t n) {
    constexpr int64_t kBlock = 16;
    int64_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        float* r = result + i;
        const float* b = base + i;
        const float* m = mask + i;
        for (int64_t k = 0; k < kBlock; ++k) r[k] = (r[k] - b[k]) * m[k] + b[k];
    }
    // The last n % 16 samples, with the same formula: for n = 40 the blocks cover samples 0 to 31
    // and this loop 32 to 39.
    for (; i < n; ++i) result[i] = (result[i] - base[i]) * mask[i] + base[i];
}

// The chain of InvalidateDownstream calls now running, one node per frame on
// the stack: a cyclic graph stops where it would come back round instead of
// recursing forever. A device is used by one thread at a time, so one chain
// serves; it needs no allocation and no thread-local storage (which would
// outlive the library when the host unloads it).
struct InvalidationFrame;
const InvalidationFrame* gInvalidating = nullptr;
struct InvalidationFrame {
    // The initialiser list reads the old head of the chain before the body replaces it; the
    // destructor puts that head back, which works because stack frames end in reverse order of
    // their creation.
    explicit InvalidationFrame(Device* d) : device(d), outer(gInvalidating) { gInvalidating = this; }
    ~InvalidationFrame() { gInvalidating = outer; }
    // A copy would restore the head a second time when it is destroyed, so copying is ruled out.
    InvalidationFrame(const InvalidationFrame&) = delete;
    InvalidationFrame& operator=(const InvalidationFrame&) = delete;
    Device* device;
    const InvalidationFrame* outer;
};

}  // namespace

int32_t Device::Build(BuildContext* context) {
    // A missing context or a mode without slots is a caller error: refused.
    if (!context || !ValidMode(context->mode)) return BuildNothing;
    // Tested ahead of PreBuild, so a disabled device leaves its slots, mask copy and built flags
    // as they were.
    if (!enabled) return BuildDisabled;
    const int32_t mode = context->mode;
    PreBuild(context);
    int32_t result;
    // StoreData skips the mask while bypass is set, so the input goes through unblended.
    if (bypass) {
        if (PassThrough(context)) {
            result = BuildDone;
            if (mode == 1) builtFlags |= BuiltPreview;
            if (mode == 0) builtFlags |= BuiltFull;
        } else {
            result = BuildNothing;
        }
    } else {
        result = Update(context);
    }
    PostBuild(context);
    if (mode == 1 && result != 0) builtFlags |= BuiltPreview;
    if (mode == 0 && result != 0) {
        builtFlags |= BuiltFull;
        // StoreData may have released the output's slot after handing out the clones. The extra
        // bit records that the full build was done but output 0 no longer holds its packet.
        if (context->dropDistributed && OutputCount() > 0 && outputs[0] && !outputs[0]->FetchSlot(0, false))
            builtFlags |= BuiltFullDropped;
    }
    return result;
}

// Computes only when the mode is not yet built; otherwise the packets still held by the outputs
// are cloned to the consumers again. It sets no built flag itself: Build does so from the non-zero
// result.
int32_t Device::Update(BuildContext* context) {
    if (!context || !ValidMode(context->mode)) return BuildNothing;
    if (!IsBuilt(context->mode)) return Compute(context) ? BuildDone : BuildNothing;
    for (OutputPort* port : outputs)
        if (port) port->Redistribute(context->mode);
    return BuildAlreadyBuilt;
}

// Keeps a copy of input 0 as it was before the build, for ApplyMask to fade towards. It has to be
// a clone, since Compute may take the waiting packet with RetrieveData and write its result into
// it. Peeking leaves that packet on the input for Compute.
bool Device::PreBuild(BuildContext* context) {
    if (!context || !ValidMode(context->mode)) return true;
    const int32_t mode = context->mode;
    if (UsesMask() && maskInput && maskInput->GetConnection() && InputCount() > 0 && inputs[0] &&
        inputs[0]->GetConnectedDevice()) {
        if (HXPacket* packet = PeekInputData(0, mode)) {
            // The old copy is released before its pointer is overwritten, or a copy left from an
            // earlier PreBuild would leak.
            HXPacket::Release(maskSource[mode]);
            maskSource[mode] = packet->Clone();
        }
    }
    return true;
}

void Device::PostBuild(BuildContext* context) {
    if (!context || !ValidMode(context->mode)) return;
    HXPacket* copy = maskSource[context->mode];
    // The field is cleared before the release, so it does not point at a released packet.
    maskSource[context->mode] = nullptr;
    HXPacket::Release(copy);
}

// Moves input 0 to output 0 and leaves other outputs without new data. False means that there was
// no such pair of ports or no packet, and then nothing has been stored.
bool Device::PassThrough(BuildContext* context) {
    if (InputCount() == 0 || OutputCount() == 0) return false;
    HXPacket* packet = RetrieveData(0, context);
    if (!packet) return false;
    StoreData(packet, 0, context);
    return true;
}

// Blends the result in place. Output 0 fades towards the copy of input 0 made by PreBuild; a
// higher output has no matching input and fades towards a cleared packet. Without a base the
// result stays unmasked.
void Device::ApplyMask(HXPacket* result, int32_t output, int32_t mode) {
    if (!result || !ValidMode(mode)) return;
    HXPacket* base = nullptr;
    bool ownBase = false;
    if (output <= 0) {
        base = maskSource[mode];
    } else {
        // Cloning the result gives a base of the same type and size, which BlendWithMask demands.
        // This clone is released below, whereas maskSource stays with the device until PostBuild.
        base = result->Clone();
        ownBase = true;
        if (base) base->Clear();
    }
    if (!base) return;
    hxkit::detail::BlendWithWaitingMask(*this, result, base, mode);
    if (ownBase) HXPacket::Release(base);
}

void hxkit::detail::BlendWithWaitingMask(Device& device, HXPacket* result, HXPacket* base, int32_t mode) {
    HXPacket* mask = device.GetMaskPacket(mode);
    if (!mask) return;
    Device::BlendWithMask(result, base, mask);
    HXPacket::Release(mask);
}

// Returns a clone that the caller must release, or null when no mask waits. The slot is read
// without taking the packet, so several outputs can be masked in one build.
HXPacket* Device::GetMaskPacket(int32_t mode) {
    if (!maskInput) return nullptr;
    HXPacket* packet = maskInput->FetchSlot(mode, false);
    return packet ? packet->Clone() : nullptr;
}

// A weight of 0 gives the base and 1 keeps the result: with result 10, base 2 and weight 0.25 the
// sample becomes (10 - 2) * 0.25 + 2 = 4. Packets of differing types or sample counts leave the
// result unchanged.
void Device::BlendWithMask(HXPacket* result, HXPacket* base, HXPacket* mask) {
    if (!mask || !result || !base) return;
    if (mask->GetType() != PacketHeightfield) return;
    const int32_t type = result->GetType();
    if (type != base->GetType()) return;
    HeightfieldPayload* weights = mask->Heightfield();
    const int64_t maskCount = SampleCount(weights);
    if (type == PacketHeightfield) {
        HeightfieldPayload* target = result->Heightfield();
        HeightfieldPayload* from = base->Heightfield();
        const int64_t n = SampleCount(target);
        // Samples are matched by linear index; planes of another size would
        // be read past their end, so they leave the result as it is.
        if (n <= 0 || SampleCount(from) != n || maskCount != n) return;
        float* r = target->samples;
        const float* b = from->samples;
        const float* m = weights->samples;
        hxkit::ParallelFor(n, hxkit::kStreamBlock, hxkit::kStreamMinPerThread,
                           [r, b, m](int64_t begin, int64_t end) {
                               BlendSamples(r + begin, b + begin, m + begin, end - begin);
                           });
    } else if (type == PacketThreeChannel) {
        ThreeChannelPayload* target = result->ThreeChannel();
        ThreeChannelPayload* from = base->ThreeChannel();
        if (!target->data || !from->data || target->count0 <= 0 || target->count1 <= 0) return;
        // Widened before multiplying, because 65536 * 65536 would not fit in 32 bits.
        const int64_t n = static_cast<int64_t>(target->count0) * target->count1;
        const int64_t baseCount = static_cast<int64_t>(from->count0) * from->count1;
        if (from->count0 <= 0 || from->count1 <= 0 || baseCount != n || maskCount != n) return;
        float* points = target->data;
        const float* bases = from->data;
        const float* m = weights->samples;
        // Each item here is a point of three floats, so a third of the items makes the same amount
        // of work per thread.
        hxkit::ParallelFor(n, hxkit::kStreamBlock, hxkit::kStreamMinPerThread / 3,
                           [points, bases, m](int64_t begin, int64_t end) {
                               for (int64_t i = begin; i < end; ++i) {
                                   float* r = points + 3 * i;
                                   const float* b = bases + 3 * i;
                                   // The base is the start and the result the end of the
                                   // interpolation, so the weight means the same as for
                                   // heightfields.
                                   const Float3 blended =
                                       LerpPoint(Float3{b[0], b[1], b[2]}, Float3{r[0], r[1], r[2]}, m[i]);
                                   r[0] = blended.x;
                                   r[1] = blended.y;
                                   r[2] = blended.z;
                               }
                           });
    }
}

void Device::MarkBuilt(int32_t mode) {
    if (mode == 1) builtFlags |= BuiltPreview;
    if (mode == 0) builtFlags |= BuiltFull;
}

// Mode -1 stands for all modes. Input slots are emptied too, because the clones waiting there may
// be out of date; RetrieveData can then clone from the source's output instead. The dropped bit
// goes together with the full bit that it qualifies.
void Device::Invalidate(int32_t mode) {
    for (Port* port : inputs)
        if (port) port->ReleaseSlots(mode);
    for (OutputPort* port : outputs)
        if (port) port->ReleaseSlots(mode);
    if (mode == -1 || mode == 1) builtFlags &= ~static_cast<uint32_t>(BuiltPreview);
    if (mode == -1 || mode == 0) builtFlags &= ~static_cast<uint32_t>(BuiltFull | BuiltFullDropped);
}

void Device::InvalidateDownstream() {
    // Only devices in the current chain stop the walk. In a loop A to B to A the second visit to A
    // returns here; where two branches meet again in D, D is invalidated once per branch, which is
    // harmless repetition.
    for (const InvalidationFrame* running = gInvalidating; running; running = running->outer)
        if (running->device == this) return;
    const InvalidationFrame frame(this);
    Invalidate(-1);
    for (size_t o = 0; o < outputs.size(); ++o) {
        OutputPort* port = outputs[o];
        if (!port) continue;
        for (size_t c = 0; c < port->consumers.size(); ++c) {
            Port* consumer = port->consumers[c];
            if (consumer && consumer->owner) consumer->owner->InvalidateDownstream();
        }
    }
}

bool Device::IsBuilt(int32_t mode) {
    if (mode == 1) return (builtFlags & BuiltPreview) != 0;
    if (mode == 0) return (builtFlags & BuiltFull) != 0;
    return false;
}

HXPacket* Device::GetOutputData(int32_t mode) { return GetOutputPacket(mode, 0); }

// The index counts within the class that is reported, so input 0 and output 0 both give 0 and the
// caller needs portClass to tell them apart. When the port is not found, both out-parameters keep
// their values.
bool Device::FindPort(Port* port, int32_t& index, int32_t& portClass) {
    if (!port) return false;
    for (size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i] == port) {
            index = static_cast<int32_t>(i);
            portClass = ClassInput;
            return true;
        }
    for (size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i] == port) {
            index = static_cast<int32_t>(i);
            portClass = ClassOutput;
            return true;
        }
    // Ports beyond the number of parameters are not searched, since they would yield an index
    // without a parameter.
    const size_t parameterCount = std::min(static_cast<size_t>(parameters.Count()), parameterPorts.size());
    for (size_t i = 0; i < parameterCount; ++i)
        if (parameterPorts[i] == port) {
            index = static_cast<int32_t>(i);
            portClass = ClassParameter;
            return true;
        }
    if (maskInput == port) {
        index = 0;
        portClass = ClassMask;
        return true;
    }
    if (coordinateInput == port) {
        index = 0;
        portClass = ClassCoordinate;
        return true;
    }
    return false;
}

// Dividing by the count less one puts the last sample exactly on the far edge. With width 5,
// extentX 100 and originX 10, sample 2 gives 2 / 4 = 0.5 and then 60. In coordinateMode 1 the
// result stays at the fraction 0.5.
Float2 Device::PixelToWorld(BuildContext* context, Float2 sample) {
    if (!context) return sample;
    // A single sample along an axis sits at the start of that axis.
    const float spanX = static_cast<float>(context->width - 1);
    const float spanY = static_cast<float>(context->height - 1);
    float x = context->width > 1 ? sample.x / spanX : 0.0f;
    float y = context->height > 1 ? sample.y / spanY : 0.0f;
    if (coordinateMode != 1) {
        x = x * context->extentX + context->originX;
        y = y * context->extentY + context->originY;
    }
    return Float2{x, y};
}

Float3 Device::LerpPoint(Float3 a, Float3 b, float t) {
    return Float3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// Answers the device's own position unless coordinateMode is 0 and the connected source holds a
// coordinate packet. FindPort turns the connected port into the index under which the source is
// asked, and the packet is read from mode 1 whatever mode is being built.
Float2 Device::GetPosition() {
    Float2 result{position[0], position[1]};
    if (!coordinateInput) return result;
    Device* source = coordinateInput->GetConnectedDevice();
    if (!source) return result;
    int32_t index = 0;
    int32_t portClass = 0;
    if (source->FindPort(coordinateInput->GetConnection(), index, portClass)) {
        HXPacket* packet = source->GetOutputPacket(1, index);
        if (packet && packet->GetType() == PacketCoordinate && coordinateMode == 0) {
            const CoordinatePayload* point = packet->Coordinate();
            result = Float2{point->x, point->y};
        }
    }
    return result;
}
