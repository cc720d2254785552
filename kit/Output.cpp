// The Output kind: results stay in the device, in an output set (the packets
// of the last full build) and in one buffer per build mode, for the host to
// read back with GetOutputData. The last full-build result is saved as an
// "OSES" form with a single "OUTY"/"OUTN" entry.
#include "kit/Output.h"

#include <cstring>
#include <istream>
#include <ostream>

#include "kit/BuildContext.h"
#include "kit/HXPacket.h"
#include "plugin/GlobalAccess.h"

namespace {

constexpr int32_t kOutputColor = 0x3030CC;

bool ValidMode(int32_t mode) { return mode >= 0 && mode <= 2; }

// Exactly `count` bytes or false; a short read never counts as data.
bool ReadExact(std::istream& in, void* target, std::streamsize count) {
    in.read(static_cast<char*>(target), count);
    return in.gcount() == count;
}

bool ReadTag(std::istream& in, char (&tag)[4]) { return ReadExact(in, tag, 4); }

bool IsTag(const char (&tag)[4], const char* expected) { return std::memcmp(tag, expected, 4) == 0; }

void WriteBytes(std::ostream& out, const void* data, std::streamsize count) {
    out.write(static_cast<const char*>(data), count);
}

// Little-endian 32-bit fields, the same bytes on every build.
void WriteInt32(std::ostream& out, int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                                    static_cast<unsigned char>(bits >> 16),
                                    static_cast<unsigned char>(bits >> 24)};
    WriteBytes(out, bytes, 4);
}

bool ReadInt32(std::istream& in, int32_t& value) {
    unsigned char bytes[4];
    if (!ReadExact(in, bytes, 4)) return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                                 (static_cast<uint32_t>(bytes[2]) << 16) |
                                 (static_cast<uint32_t>(bytes[3]) << 24));
    return true;
}

}  // namespace

Output::Output() : outputBuffers{nullptr, nullptr, nullptr} {}

Output::~Output() {
    for (HXPacket*& buffer : outputBuffers) {
        HXPacket::Release(buffer);
        buffer = nullptr;
    }
    for (HXPacket* member : outputSet) HXPacket::Release(member);
    outputSet.clear();
}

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
    if (!ValidMode(mode)) return nullptr;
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
    for (HXPacket*& buffer : outputBuffers) {
        HXPacket::Release(buffer);
        buffer = nullptr;
    }
    for (HXPacket* member : outputSet) HXPacket::Release(member);
    outputSet.clear();
    Device::CopyFrom(other);
}

void Output::StoreOutputSet(std::vector<HXPacket*>& set, HXPacket* packet, int32_t mode) {
    if (!ValidMode(mode)) return;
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
    WriteBytes(out, "OSES", 4);
    const unsigned char version = 1;
    WriteBytes(out, &version, 1);
    WriteInt32(out, deviceId);
    HXPacket* packet = Output::GetOutputData(ModeFull);
    if (!packet) {
        WriteBytes(out, "OUTN", 4);
        return true;
    }
    WriteBytes(out, "OUTY", 4);
    WriteInt32(out, packet->GetType());
    packet->Write(out);
    packet->SetInUse(false);
    return true;
}

bool Output::LoadOutputs(std::istream& in) {
    char tag[4];
    if (!ReadTag(in, tag) || !IsTag(tag, "OSES")) return false;
    unsigned char version;
    if (!ReadExact(in, &version, 1)) return false;  // any version reads alike
    int32_t savedId = 0;
    if (!ReadInt32(in, savedId) || savedId != deviceId) return false;
    if (!ReadTag(in, tag)) return false;
    if (IsTag(tag, "OUTN")) return true;
    if (!IsTag(tag, "OUTY")) return false;

    int32_t type = 0;
    if (!ReadInt32(in, type)) return false;
    HXPacket* packet = hxkit::gServices->CreatePacket(type);
    if (!packet) return false;  // a type the host does not know
    bool read = false;
    try {
        read = packet->Read(in);
    } catch (const HXException&) {
        read = false;  // out of memory while reading: refuse the form
    }
    if (!read) {
        HXPacket::Release(packet);
        return false;
    }
    // Only a packet that read back in full replaces the results.
    Invalidate(ModeFull);
    outputBuffers[ModeFull] = packet;
    MarkBuilt(ModeFull);
    return true;
}
