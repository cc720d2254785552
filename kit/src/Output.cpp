// The Output kind: results stay in the device, in an output set (the packets
// of the last full build) and in one buffer per build mode, for the host to
// read back with GetOutputData. The last full-build result is saved as an
// "OSES" form with a single "OUTY"/"OUTN" entry.
#include "kit/Output.h"

#include <istream>
#include <ostream>

#include "contract/BuildContext.h"
#include "contract/HXPacket.h"
#include "kit/BuildMode.h"
#include "kit/SavedForm.h"
#include "kit/StreamIO.h"

namespace {

constexpr int32_t kOutputColor = 0x3030CC;
constexpr uint8_t kOutputsVersion = 1;

// Releases every result the device holds and leaves it holding none.
void ReleaseResults(Output& device) {
    for (HXPacket*& buffer : device.outputBuffers) {
        HXPacket::Release(buffer);
        buffer = nullptr;
    }
    for (HXPacket* member : device.outputSet) HXPacket::Release(member);
    device.outputSet.clear();
}

}  // namespace

Output::Output() : outputBuffers{nullptr, nullptr, nullptr} {}

Output::~Output() { ReleaseResults(*this); }

int32_t Output::GetColor() { return kOutputColor; }

int32_t Output::GetKind() { return KindOutput; }

bool Output::UsesMask() { return false; }

bool Output::Flag51() { return true; }

bool Output::EditParameters() {
    // An accepted edit still invalidates the device and what it feeds (the
    // Device behaviour); the host is never told that the edit went through.
    Device::EditParameters();
    return false;
}

int32_t Output::Update(BuildContext* context) {
    // Refused as by every device's Update: no context, or a mode without buffers.
    if (!context || !hxkit::ValidMode(context->mode)) return BuildNothing;
    if (context->skipOutputs) return BuildNothing;
    if (context->mode == ModePreview && IsBuilt(ModePreview)) {
        for (OutputPort* port : outputs) {
            if (port) port->Redistribute(ModePreview);
        }
        return BuildAlreadyBuilt;
    }
    // A full (or third-mode) build always computes, built or not.
    return Compute(context) ? BuildDone : BuildNothing;
}

void Output::Invalidate(int32_t mode) {
    Device::Invalidate(mode);
    if (mode == ModeAll || mode == ModePreview) {
        HXPacket::Release(outputBuffers[ModePreview]);
        outputBuffers[ModePreview] = nullptr;
    }
    if (mode == ModeAll || mode == ModeFull) {
        for (HXPacket* member : outputSet) HXPacket::Release(member);
        outputSet.clear();
        HXPacket::Release(outputBuffers[ModeFull]);
        outputBuffers[ModeFull] = nullptr;
    }
    if (mode == ModeAll || mode == ModeThird) {
        HXPacket::Release(outputBuffers[ModeThird]);
        outputBuffers[ModeThird] = nullptr;
    }
}

HXPacket* Output::GetOutputData(int32_t mode) {
    if (!hxkit::ValidMode(mode)) return nullptr;
    if (mode != ModeFull) return outputBuffers[mode];
    HXPacket* packet = outputBuffers[ModeFull];
    if (!packet && !outputSet.empty()) packet = outputSet.front();
    if (packet) packet->SetInUse(true);
    return packet;
}

void Output::CopyFrom(Device* other) {
    if (other == this) return;
    // Results are never copied; the ones held here are released, not just
    // forgotten, so that a copy onto a built device leaks nothing.
    ReleaseResults(*this);
    Device::CopyFrom(other);
}

void Output::StoreOutputSet(std::vector<HXPacket*>& set, HXPacket* packet, int32_t mode) {
    if (!hxkit::ValidMode(mode)) return;
    HXPacket::Release(outputBuffers[mode]);
    outputBuffers[mode] = nullptr;
    if (packet) {
        packet->SetName("OutputBuffer");
        outputBuffers[mode] = packet;  // takes over the caller's reference
        if (mode == ModeFull) packet->SetPageable(false);
    }
    if (mode != ModeFull) {
        set.clear();
        return;
    }
    // The new members gain their references before the old ones are let go,
    // so a packet that is in both lists (or a caller passing outputSet
    // itself) survives the exchange.
    std::vector<HXPacket*> members(set);
    for (HXPacket* member : members) {
        if (!member) continue;
        member->SetName("OutputSet");
        member->AddRef();
    }
    for (HXPacket* old : outputSet) HXPacket::Release(old);
    outputSet.swap(members);
}

bool Output::SaveOutputs(std::ostream& out) {
    hxkit::WriteBytes(out, "OSES", 4);
    hxkit::WriteU8(out, kOutputsVersion);
    hxkit::WriteI32(out, deviceId);
    // The kind's own answer, whatever a concrete device makes of slot 44.
    HXPacket* packet = Output::GetOutputData(ModeFull);
    hxkit::WriteOutputEntry(out, packet);
    if (packet) packet->SetInUse(false);
    return true;
}

bool Output::LoadOutputs(std::istream& in) {
    if (!hxkit::ReadTag(in, "OSES")) return false;
    uint8_t version;
    if (!hxkit::ReadU8(in, version)) return false;  // every version reads alike
    int32_t savedId;
    if (!hxkit::ReadI32(in, savedId) || savedId != deviceId) return false;
    // A refused entry (bad tag, unknown type, packet that fails to read)
    // leaves the results as they were; the half-read packet is already gone.
    HXPacket* packet = nullptr;
    if (!hxkit::ReadOutputEntry(in, packet)) return false;
    if (!packet) return true;  // "OUTN": nothing saved, nothing changes
    Invalidate(ModeFull);
    outputBuffers[ModeFull] = packet;
    MarkBuilt(ModeFull);
    return true;
}
