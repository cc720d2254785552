// Inverter: the smallest filter. It shows the path every filter takes: take
// the heightfield waiting on input 0 (the packet is then ours to change),
// refuse anything that is not a heightfield, read a parameter (which also
// lets a port drive it), work on the samples in place, and hand the same
// packet on through output 0.
#include "devices/Inverter.h"

#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "kit/Heightfields.h"
#include "kit/ParallelLoop.h"

Inverter::Inverter() : DeviceType("EXIV") {
    SetupPorts(1, 1, PacketHeightfield);

    // The device keeps a copy of the record (and gives it a port of its
    // own); the temporary goes at the end of the block.
    Parameter dummy("Dummy Parameter", 0.0f, 0.0f, 1.0f, 0);
    AddParameter(dummy, 0);
}

const char* Inverter::GetDescription() { return "Inverts the heights of a terrain"; }

const char* Inverter::GetName() { return "Inverter"; }

bool Inverter::Compute(BuildContext* context) {
    // A packet of our own: the one delivered to the input, or a copy of the
    // upstream device's result, never that result itself.
    HXPacket* packet = RetrieveData(0, context);
    if (!packet) return false;
    if (packet->GetType() != PacketHeightfield) {
        HXPacket::Release(packet);
        return false;  // the output keeps what it had
    }

    // Reading the parameter refreshes it from its port; its value has no
    // effect on the result.
    GetFloatParameter("Dummy Parameter");

    // The samples are one flat run of width * height floats. No clamping:
    // a height of 1.5 becomes -0.5. A packet without samples, or of size 0
    // or less, passes on unchanged; one too large to be sound is refused.
    float* samples = nullptr;
    int32_t count = 0;
    if (!hxkit::HeightfieldSamples(packet, samples, count)) {
        HXPacket::Release(packet);
        return false;
    }
    // Each sample on its own, so the plane may be shared among threads.
    hxkit::ParallelFor(count, hxkit::kStreamBlock, hxkit::kStreamMinPerThread,
                       [samples](int64_t begin, int64_t end) {
                           for (int64_t i = begin; i < end; ++i) samples[i] = 1.0f - samples[i];
                       });

    // The output port takes our reference over.
    StoreData(packet, 0, context);
    return true;
}
