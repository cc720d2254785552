// Terrace: a filter that snaps heights to a number of levels. Both its
// parameters have ports, so another device may drive the steps or the
// smoothness of the terraces.
// region: includes
#include "Terrace.h"

#include <cmath>

#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "kit/Heightfields.h"
#include "kit/SavedForm.h"
// end region

namespace terraces {

float TerraceHeight(float height, int32_t steps, float smoothness) {
    const float levels = static_cast<float>(steps);
    const float scaled = height * levels;
    const float level = std::floor(scaled);
    const float within = scaled - level;  // from 0 up to (not including) 1
    // The last `smoothness` of a step eases up to the next level.
    float rise = 0.0f;
    if (smoothness > 0.0f) {
        const float ramp = (within - (1.0f - smoothness)) / smoothness;
        if (ramp > 0.0f) rise = ramp * ramp * (3.0f - 2.0f * ramp);
    }
    return (level + rise) / levels;
}

}  // namespace terraces

// region: constructor
Terrace::Terrace() : DeviceType("TRRC") {
    SetupPorts(1, 1, PacketHeightfield);

    // Each parameter gets a port of its own; the device keeps a copy of
    // the record.
    Parameter steps("Steps", int32_t{8}, int32_t{1}, int32_t{64}, 0);
    AddParameter(steps, 0);
    Parameter smoothness("Smoothness", 0.25f, 0.0f, 1.0f, 0);
    AddParameter(smoothness, 0);
}
// end region

// region: saving
// Version 2 added "Smoothness"; version 1 made sharp steps only.
constexpr uint8_t kSavedVersion = 2;

bool Terrace::Save(std::ostream& out) { return hxkit::SaveEnveloped(*this, out, kSavedVersion); }

bool Terrace::Load(std::istream& in) {
    uint8_t version = 0;
    if (!hxkit::ReadEnvelope(*this, in, kSavedVersion, version)) return false;
    if (!Device::Load(in)) return false;  // the settings form inside the envelope
    // A form of version 1 holds no smoothness: keep its steps sharp.
    if (version < 2) parameters.Get(parameters.Find("Smoothness"))->value.f = 0.0f;
    return true;
}
// end region

const char* Terrace::GetDescription() { return "Cuts a terrain into terraces"; }

const char* Terrace::GetName() { return "Terrace"; }

// region: compute
bool Terrace::Compute(BuildContext* context) {
    // The packet waiting on input 0 is ours to change.
    HXPacket* packet = RetrieveData(0, context);
    if (!packet) return false;
    if (packet->GetType() != PacketHeightfield) {
        HXPacket::Release(packet);
        return false;
    }

    // Reading a parameter takes the value its port delivers, if any.
    const int32_t steps = GetIntParameter("Steps")->value.i;
    const float smoothness = GetFloatParameter("Smoothness")->value.f;

    // The samples as one run; a packet too large to be sound is refused.
    float* samples = nullptr;
    int32_t count = 0;
    if (!hxkit::HeightfieldSamples(packet, samples, count)) {
        HXPacket::Release(packet);
        return false;
    }
    for (int32_t i = 0; i < count; ++i) samples[i] = terraces::TerraceHeight(samples[i], steps, smoothness);

    // The output port takes our reference over.
    StoreData(packet, 0, context);
    return true;
}
// end region
